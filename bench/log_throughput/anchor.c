/* The reference writer of log_throughput: each line formatted like a log line (date, process
 * name, text) and appended with one write(2), the simplest correct way to append whole lines. */
#include "anchor.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

double AnchorWriteLines(const char* path, int lines, int payloadBytes)
{
    char payload[1024];
    char line[1200];
    struct timespec start, end;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0 || payloadBytes < 0 || payloadBytes >= (int)sizeof payload)
        return -1;
    memset(payload, 'x', (size_t)payloadBytes);
    payload[payloadBytes] = '\0';
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int n = 0; n < lines; ++n) {
        time_t now = time(NULL);
        struct tm tm;
        char stamp[32];
        localtime_r(&now, &tm);
        strftime(stamp, sizeof stamp, "%Y.%m.%d - %H:%M:%S", &tm);
        int length = snprintf(line, sizeof line, "%s - anchor: w0 %d %s\n", stamp, n, payload);
        if (length <= 0 || length >= (int)sizeof line || write(fd, line, (size_t)length) != length) {
            close(fd);
            return -1;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    close(fd);
    return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}
