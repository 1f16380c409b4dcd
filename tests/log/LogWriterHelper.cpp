// A process that writes numbered lines through LogFile, for the tests of writers in several
// processes at once.
//
//   corvane_log_test_writer LOG_PATH WRITER_ID LINE_COUNT PAYLOAD_BYTES
//
// Line n reads "w<WRITER_ID> <n> " followed by PAYLOAD_BYTES times 'x'. The lock file and the
// fallback log come from CORVANE_ROOT. Exit status 0 when no line was dropped.
#include "log/LogFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: corvane_log_test_writer LOG_PATH WRITER_ID LINE_COUNT PAYLOAD_BYTES\n");
        return 2;
    }
    const int writer = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const std::string payload(size_t(std::atoi(argv[4])), 'x');

    LogFile log;
    if (!log.Init(argv[1]))
        return 1;
    log.SetDisplayProcessName(true);
    for (int n = 0; n < count; ++n) {
        if (!log.WriteString(false, "w%d %d %s", writer, n, payload.c_str()))
            return 1;
    }
    LogFile::Flush();
    return log.DroppedLineCount() == 0 ? 0 : 1;
}
