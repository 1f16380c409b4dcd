/* The anchor of bench_event_intake: a writer process sends N driver event records of 192 bytes,
 * one write(2) each, over a Unix stream socket whose send buffer is as small as the kernel allows
 * (as the benchmark's daemon does); a reader takes them one record at a time. Prints the
 * records per second from the first write to the last record read.
 *
 *   bench_socket_anchor [RECORDS]   (default 100000) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kRecordSize = 192 };

static double now_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    long records = argc > 1 ? strtol(argv[1], NULL, 10) : 100000;
    int pair[2];
    if (records < 1 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        fprintf(stderr, "usage: bench_socket_anchor [RECORDS]\n");
        return 2;
    }
    int smallest = 1;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    const double start = now_seconds();
    pid_t writer = fork();
    if (writer < 0)
        return 1;
    if (writer == 0) {
        unsigned char record[kRecordSize];
        close(pair[0]);
        memset(record, 0, sizeof record);
        record[12] = 30; /* a disk read error */
        for (long n = 0; n < records; ++n) {
            memcpy(record + 56, &n, sizeof n);
            size_t sent = 0;
            while (sent < sizeof record) {
                ssize_t w = write(pair[1], record + sent, sizeof record - sent);
                if (w <= 0)
                    _exit(1);
                sent += (size_t)w;
            }
        }
        _exit(0);
    }
    close(pair[1]);
    unsigned char record[kRecordSize];
    long received = 0;
    size_t have = 0;
    for (;;) {
        ssize_t r = read(pair[0], record + have, sizeof record - have);
        if (r <= 0)
            break;
        have += (size_t)r;
        if (have == sizeof record) {
            have = 0;
            ++received;
        }
    }
    const double seconds = now_seconds() - start;
    int status = 0;
    waitpid(writer, &status, 0);
    if (received != records || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_socket_anchor: %ld of %ld records\n", received, records);
        return 1;
    }
    printf("{\"records\": %ld, \"records_per_s\": %.1f}\n", records, records / seconds);
    return 0;
}
