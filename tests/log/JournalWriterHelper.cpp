// Writes two lines through LogFile with the system journal attached, for the journal test:
// an error line from an event record (with its fields) and a plain line.
//
//   corvane_log_journal_writer LOG_PATH
//
// The lock file and the fallback log come from CORVANE_ROOT. Exit status 0 when both lines were
// written to the log.
#include "log/LogFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane_log_journal_writer LOG_PATH\n");
        return 2;
    }
    LogFile log;
    if (!log.Init(argv[1]))
        return 1;
    log.SetDisplayProcessName(true);
    log.SetJournal(SystemJournal());
    LogLineFields fields;
    fields.isError = true;
    fields.eventCode = 86;
    fields.disk = QStringLiteral("disk2");
    fields.volume = QStringLiteral("Archive A");
    log.WriteQStringWithFields(false, QStringLiteral("Disk disk2 failed its SMART test\nforged"), fields);
    log.WriteQString(true, QStringLiteral("A plain line"));
    return log.DroppedLineCount() == 0 ? 0 : 1;
}
