#include "TestSupport.h"
#include "log/LogFile.h"
#include "platform/ConsoleUser.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <QStringDecoder>

#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* kTimePattern = R"(\d{4}\.\d{2}\.\d{2} - \d{2}:\d{2}:\d{2})";

QList<QByteArray> linesOf(const QString& path)
{
    QByteArray content = readFile(path);
    QList<QByteArray> lines;
    if (content.isEmpty())
        return lines;
    EXPECT_TRUE(content.endsWith('\n')) << "last line of " << path.toStdString() << " has no newline";
    content.chop(1);
    return content.split('\n');
}

// Every test writes under a private root with its own lock file, and with a console user the
// test chooses (none unless it sets one).
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConsoleUser::setInstance(&fConsoleUser);
        ASSERT_TRUE(LogFile::SetLockFilePathname(Paths::logLockFilePath().toUtf8().constData()));
    }
    void TearDown() override
    {
        LogFile::Flush();
        ConsoleUser::setInstance(nullptr);
    }

    std::unique_ptr<LogFile> makeLog(const QString& path, bool displayProcessName = true)
    {
        auto log = std::make_unique<LogFile>();
        EXPECT_TRUE(log->Init(path.toUtf8().constData()));
        log->SetDisplayProcessName(displayProcessName);
        return log;
    }

    TempRoot fRoot;
    FakeConsoleUser fConsoleUser;
};

// Lines "w<writer> <n> xxx..." written by several writers at once: every line whole, none lost,
// each writer's lines in order.
void expectAllLinesWhole(const QString& path, const QString& processName, int writers, int linesEach, int payload)
{
    const QRegularExpression pattern(QStringLiteral("^%1 - %2: w(\\d+) (\\d+) (x*)$")
                                         .arg(QLatin1String(kTimePattern), QRegularExpression::escape(processName)));
    std::map<int, int> next;
    int malformed = 0;
    for (const QByteArray& line : linesOf(path)) {
        const auto match = pattern.match(QString::fromUtf8(line));
        if (!match.hasMatch() || match.capturedLength(3) != payload) {
            if (++malformed <= 3)
                ADD_FAILURE() << "torn line: " << line.left(200).toStdString();
            continue;
        }
        const int writer = match.captured(1).toInt();
        const int n = match.captured(2).toInt();
        EXPECT_EQ(n, next[writer]) << "writer " << writer << " out of order or lost a line";
        next[writer] = n + 1;
    }
    EXPECT_EQ(malformed, 0);
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ(next[w], linesEach) << "writer " << w;
}

} // namespace

TEST_F(LogFileTest, LineFormat)
{
    const QString path = Paths::sharedLogPath();
    struct Case {
        const char* name;
        bool processName;
        bool usec;
        const char* entryName; // nullptr: the line names no process of its own
        QString expected;      // after the time
    };
    const Case cases[] = {
        {"plain", false, false, nullptr, QStringLiteral("^: hello$")},
        {"object's process name", true, false, nullptr, QStringLiteral("^ - test_log: hello$")},
        {"line's process name", true, false, "Corvane Monitor", QStringLiteral("^ - Corvane Monitor: hello$")},
        {"process name not displayed", false, false, "Corvane Monitor", QStringLiteral("^: hello$")},
        {"microseconds", true, true, "X", QStringLiteral("^\\.\\d{3}\\.\\d{3} - X: hello$")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        auto log = makeLog(path, c.processName);
        log->SetDisplayUSecResolutionTimestamp(c.usec);
        if (c.entryName)
            ASSERT_TRUE(log->WriteStringWithProcessName(true, c.entryName, "%s", "hello"));
        else
            ASSERT_TRUE(log->WriteString(true, "%s", "hello"));
        const QList<QByteArray> lines = linesOf(path);
        ASSERT_EQ(lines.size(), 1);
        const QString line = QString::fromUtf8(lines[0]);
        // The time is the local time of the write.
        const QDateTime stamp = QDateTime::fromString(line.left(21), QStringLiteral("yyyy.MM.dd - HH:mm:ss"));
        ASSERT_TRUE(stamp.isValid()) << line.toStdString();
        EXPECT_LE(std::abs(stamp.secsTo(QDateTime::currentDateTime())), 60) << line.toStdString();
        EXPECT_TRUE(QRegularExpression(c.expected).match(line.mid(21)).hasMatch()) << line.toStdString();
    }
}

TEST_F(LogFileTest, DebugLogShowsMicrosecondsAndProcessName)
{
    DebugLogFile* debug = DebugLogFile::DebugLogFilePtr();
    ASSERT_EQ(debug, DebugLogFile::DebugLogFilePtr());
    EXPECT_TRUE(debug->DisplayProcessName());
    EXPECT_TRUE(debug->DisplayUSecResolutionTimestamp());
    // The debug log was placed under the root that was current at its first use; point it here.
    ASSERT_TRUE(debug->SetPathname(Paths::debugLogPath().toUtf8().constData()));
    ASSERT_TRUE(debug->WriteString(true, "debug %d", 7));
    const QList<QByteArray> lines = linesOf(Paths::debugLogPath());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression(
        QStringLiteral("^%1\\.\\d{3}\\.\\d{3} - test_log: debug 7$").arg(QLatin1String(kTimePattern)))
                    .match(QString::fromUtf8(lines[0]))
                    .hasMatch())
        << lines[0].toStdString();
}

TEST_F(LogFileTest, CallerTextIsNeverReadAsAFormat)
{
    auto log = makeLog(Paths::sharedLogPath());
    ASSERT_TRUE(log->WriteQString(false, QStringLiteral("100% sure %s %n %x")));
    ASSERT_TRUE(log->WriteQStringWithProcessName(false, QStringLiteral("Prüfer %s"), QStringLiteral("grün")));
    ASSERT_TRUE(log->WriteCFString(false, "%s=%d", "größe", 3));
    ASSERT_TRUE(log->WriteCFStringWithProcessName(true, QStringLiteral("Tool"), "%s", "%n"));
    const QList<QByteArray> lines = linesOf(Paths::sharedLogPath());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(" - test_log: 100% sure %s %n %x"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" - Prüfer %s: grün").toUtf8()));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" - test_log: größe=3").toUtf8()));
    EXPECT_TRUE(lines[3].endsWith(" - Tool: %n"));
}

TEST_F(LogFileTest, TwoObjectsWritingAlternatelyKeepTheirOwnFilesInOrder)
{
    auto a = makeLog(Paths::sharedLogPath());
    auto b = makeLog(Paths::emailLogPath());
    for (int n = 0; n < 200; ++n) {
        ASSERT_TRUE(a->WriteString(false, "w0 %d ", n));
        ASSERT_TRUE(b->WriteString(false, "w0 %d x", n));
    }
    LogFile::Flush();
    // The payload tells the two apart: a line in the wrong file counts as torn.
    expectAllLinesWhole(Paths::sharedLogPath(), QStringLiteral("test_log"), 1, 200, 0);
    expectAllLinesWhole(Paths::emailLogPath(), QStringLiteral("test_log"), 1, 200, 1);
}

TEST_F(LogFileTest, EmptyMessageWritesNothing)
{
    auto log = makeLog(Paths::sharedLogPath());
    ASSERT_TRUE(log->WriteString(true, "%s", ""));
    EXPECT_TRUE(readFile(Paths::sharedLogPath()).isEmpty());
    ASSERT_TRUE(log->WriteQString(true, QStringLiteral("after")));
    EXPECT_EQ(linesOf(Paths::sharedLogPath()).size(), 1);
    EXPECT_EQ(log->DroppedLineCount(), 0u);
}

TEST_F(LogFileTest, LogOfTenMebibytesBecomesGenerationZeroOneByteLessIsAppendedTo)
{
    const QString path = Paths::sharedLogPath();
    const QString previous = path + QStringLiteral(".0");
    for (const qint64 size : {qint64(10485760), qint64(10485759)}) {
        SCOPED_TRACE(size);
        QFile::remove(previous);
        {
            QFile older(previous);
            ASSERT_TRUE(older.open(QIODevice::WriteOnly));
            older.write("older generation\n");
        }
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("old first line\n");
            ASSERT_TRUE(file.resize(size));
        }
        auto log = makeLog(path);
        ASSERT_TRUE(log->WriteString(true, "%s", "new line"));
        const QByteArray content = readFile(path);
        if (size >= LogFile::kRestartSize) {
            EXPECT_EQ(linesOf(path).size(), 1);
            // The full log survives as the one older generation, replacing the one before.
            EXPECT_EQ(QFileInfo(previous).size(), size);
            EXPECT_TRUE(readFile(previous).startsWith("old first line"));
        } else {
            EXPECT_TRUE(content.startsWith("old first line"));
            EXPECT_GT(content.size(), size);
            EXPECT_EQ(readFile(previous), "older generation\n");
        }
        EXPECT_TRUE(content.endsWith(": new line\n"));
    }
}

TEST_F(LogFileTest, SizeRuleHoldsForEveryLineOfABatch)
{
    const QString path = Paths::sharedLogPath();
    constexpr qint64 kStart = 10485760 - 1000;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(kStart));
    }
    auto log = makeLog(path);
    // One batch of 300 lines of about 120 bytes: the limit is reached after 9 of them.
    const std::string payload(90, 'x');
    for (int n = 0; n < 300; ++n)
        ASSERT_TRUE(log->WriteString(false, "w0 %d %s", n, payload.c_str()));
    LogFile::Flush();
    const QList<QByteArray> older = linesOf(path + QStringLiteral(".0"));
    const qint64 olderSize = QFileInfo(path + QStringLiteral(".0")).size();
    EXPECT_GE(olderSize, 10485760);
    EXPECT_LT(olderSize, 10485760 + 130) << "a line went into a log that had reached the limit";
    const QList<QByteArray> fresh = linesOf(path);
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_TRUE(fresh.first().contains(": w0 " + QByteArray::number(300 - fresh.size()) + " x"));
    EXPECT_TRUE(fresh.last().contains(": w0 299 x"));
    EXPECT_EQ(log->DroppedLineCount(), 0u);
}

TEST_F(LogFileTest, AWriteThatFailsHalfWayLeavesNoTornLineAndCountsTheLostLines)
{
    const QString path = Paths::sharedLogPath();
    auto log = makeLog(path);
    ASSERT_TRUE(log->WriteString(true, "%s", "before"));
    const qint64 before = QFileInfo(path).size();

    // The file may grow by one and a half lines more: the kernel writes part of the batch, then
    // refuses the rest, as a full disk does.
    const std::string payload(200, 'x');
    struct rlimit previous { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = rlim_t(before + 2 * 250 + 100);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (int n = 0; n < 5; ++n)
        log->WriteString(false, "w0 %d %s", n, payload.c_str());
    LogFile::Flush();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    const QList<QByteArray> lines = linesOf(path); // also checks the last line is whole
    ASSERT_GE(lines.size(), 2);
    for (const QByteArray& line : lines.mid(1))
        EXPECT_TRUE(line.endsWith(QByteArray(200, 'x'))) << line.toStdString();
    EXPECT_EQ(log->DroppedLineCount(), uint64_t(6 - lines.size()));
    EXPECT_GE(log->DroppedLineCount(), 1u);

    // The log takes lines again once there is room.
    ASSERT_TRUE(log->WriteString(true, "%s", "after"));
    EXPECT_TRUE(linesOf(path).last().endsWith(": after"));
}

TEST_F(LogFileTest, EveryEntryIsOneLineWhateverItsTextHolds)
{
    const QString path = Paths::sharedLogPath();
    struct Case {
        const char* name;
        QByteArray text;
        QByteArray written;
    };
    const Case cases[] = {
        {"forged dated line", "reply\r\n2026.01.01 - 00:00:00 - Corvane Monitor: forged",
            "reply\\r\\n2026.01.01 - 00:00:00 - Corvane Monitor: forged"},
        {"terminal escape", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"tab, bell and delete",
            "a\tb\x07"
            "c\x7f",
            "a\\tb\\x07c\\x7f"},
        {"C1 control", "x\xc2\x9by", "x\\u009by"},
        {"not UTF-8", "x\xff\xc3(y", "x\\xff\\xc3(y"},
        {"line end at the end", "not sent.\n", "not sent."},
        {"ordinary UTF-8 and backslash", "gr\xc3\xbcn \\ \xe2\x82\xac", "gr\xc3\xbcn \\ \xe2\x82\xac"},
    };
    auto log = makeLog(path);
    for (const Case& c : cases) {
        ASSERT_TRUE(log->WriteString(false, "%s", c.text.constData()));
        ASSERT_TRUE(log->WriteQString(false, QString::fromUtf8(c.text)));
    }
    ASSERT_TRUE(log->WriteStringWithProcessName(true, "name\nwith break", "%s", "end"));
    const QList<QByteArray> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2 * int(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(lines[int(2 * i)].endsWith(": " + cases[i].written)) << lines[int(2 * i)].toStdString();
        // Through a QString invalid bytes have become U+FFFD already; the line stays one line.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 - test_log: ").arg(QLatin1String(kTimePattern)))
                        .match(QString::fromUtf8(lines[int(2 * i + 1)]))
                        .hasMatch());
    }
    EXPECT_TRUE(lines.last().endsWith(" - name\\nwith break: end")) << lines.last().toStdString();
}

TEST_F(LogFileTest, CutLinesEndBetweenCharactersAndBetweenEscapes)
{
    const QString path = Paths::sharedLogPath();
    auto log = makeLog(path, false);
    const QString twoByte(700, QChar(0xE9)); // 1400 bytes of "é"
    ASSERT_TRUE(log->WriteQString(false, twoByte));
    QString fourByte; // U+1F4BE, a surrogate pair of four bytes, at every offset of the cut
    for (int i = 0; i < 300; ++i)
        fourByte += QString::fromUcs4(U"\U0001F4BE");
    for (int shift = 0; shift < 4; ++shift)
        ASSERT_TRUE(log->WriteQString(false, QString(shift, QLatin1Char('a')) + fourByte));
    ASSERT_TRUE(log->WriteString(false, "%s", twoByte.toUtf8().constData()));  // cut by printf rules
    ASSERT_TRUE(log->WriteString(false, "x%s", twoByte.toUtf8().constData())); // the other parity
    const QByteArray escapes(600, '\t');
    ASSERT_TRUE(log->WriteString(true, "%s", escapes.constData()));
    const QList<QByteArray> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 8);
    for (const QByteArray& line : lines) {
        EXPECT_LE(line.size() + 1, int(LogFile::kMaxLineSize));
        EXPECT_GE(line.size() + 1, int(LogFile::kMaxLineSize) - 3);
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(line);
        EXPECT_FALSE(decoder.hasError()) << "not valid UTF-8: ..." << line.right(8).toHex().toStdString();
        EXPECT_FALSE(text.endsWith(QChar::ReplacementCharacter));
    }
    EXPECT_TRUE(lines[7].endsWith("\\t\\t")) << lines[7].right(8).toStdString();
}

namespace {

struct RecordedJournalEntry {
    int priority;
    std::string message, logName, disk, volume;
    std::optional<uint32_t> eventCode;
};

class RecordingJournal : public JournalSink {
public:
    bool send(const JournalEntry& entry) override
    {
        std::lock_guard lock(mutex);
        entries.push_back({entry.priority, entry.message, entry.logName, entry.disk, entry.volume,
            entry.hasEventCode ? std::optional<uint32_t>(entry.eventCode) : std::nullopt});
        return true;
    }
    std::mutex mutex;
    std::vector<RecordedJournalEntry> entries;
};

} // namespace

TEST_F(LogFileTest, EachLineAlsoGoesToTheJournalWithItsFields)
{
    auto journal = std::make_shared<RecordingJournal>();
    auto log = makeLog(Paths::sharedLogPath());
    log->SetJournal(journal);
    LogLineFields fields;
    fields.isError = true;
    fields.eventCode = 86;
    fields.disk = QStringLiteral("disk2 (WDC WD40)");
    fields.volume = QStringLiteral("Archive A");
    ASSERT_TRUE(log->WriteQStringWithFields(false, QStringLiteral("failed\nSMART"), fields));
    ASSERT_TRUE(log->WriteQString(false, QStringLiteral("plain line")));
    ASSERT_TRUE(log->WriteString(true, "%s", ""));
    ASSERT_EQ(journal->entries.size(), 2u) << "an empty message goes nowhere";
    const RecordedJournalEntry& first = journal->entries[0];
    EXPECT_EQ(first.priority, 3);
    EXPECT_EQ(first.message, "failed\\nSMART");
    EXPECT_EQ(first.logName, "Corvane.log");
    EXPECT_EQ(first.eventCode, std::optional<uint32_t>(86));
    EXPECT_EQ(first.disk, "disk2 (WDC WD40)");
    EXPECT_EQ(first.volume, "Archive A");
    const RecordedJournalEntry& second = journal->entries[1];
    EXPECT_EQ(second.priority, 6);
    EXPECT_FALSE(second.eventCode.has_value());
    EXPECT_TRUE(second.disk.empty());
    EXPECT_EQ(linesOf(Paths::sharedLogPath()).size(), 2);
}

TEST(JournalOutput, OnlyUnderSystemdOrWhenAsked)
{
    struct Case {
        const char* journalStream;
        const char* asked;
        bool wanted;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"8:1234", nullptr, true},
        {nullptr, "1", true},
        {"8:1234", "0", false},
    };
    const QByteArray savedStream = qgetenv("JOURNAL_STREAM"), savedAsked = qgetenv("CORVANE_JOURNAL");
    for (const Case& c : cases) {
        c.journalStream ? qputenv("JOURNAL_STREAM", c.journalStream) : qunsetenv("JOURNAL_STREAM");
        c.asked ? qputenv("CORVANE_JOURNAL", c.asked) : qunsetenv("CORVANE_JOURNAL");
        EXPECT_EQ(JournalOutputWanted(), c.wanted)
            << (c.journalStream ? c.journalStream : "-") << " " << (c.asked ? c.asked : "-");
    }
    savedStream.isNull() ? qunsetenv("JOURNAL_STREAM") : qputenv("JOURNAL_STREAM", savedStream);
    savedAsked.isNull() ? qunsetenv("CORVANE_JOURNAL") : qputenv("CORVANE_JOURNAL", savedAsked);
}

TEST_F(LogFileTest, OverlongTextsAreCutAndTheLineKeepsItsNewline)
{
    const QString path = Paths::sharedLogPath();
    auto log = makeLog(path);
    const std::string longText(2000, 'a');
    const std::string longName(200, 'n');
    ASSERT_TRUE(log->WriteString(false, "%s", longText.c_str()));
    ASSERT_TRUE(log->WriteQString(false, QString::fromStdString(longText)));
    ASSERT_TRUE(log->WriteStringWithProcessName(false, longName.c_str(), "%s", "short"));
    ASSERT_TRUE(log->WriteString(true, "%s", "next"));

    const QByteArray content = readFile(path);
    const QList<QByteArray> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 4) << "a cut line must not swallow the next one";
    EXPECT_EQ(lines[0].size() + 1, int(LogFile::kMaxLineSize));
    EXPECT_EQ(lines[1].size() + 1, int(LogFile::kMaxLineSize));
    EXPECT_TRUE(lines[0].endsWith("aaaa"));
    // The line's own process name is cut to 127 bytes.
    EXPECT_TRUE(lines[2].endsWith(" - " + QByteArray(127, 'n') + ": short")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(": next"));
}

TEST_F(LogFileTest, TextsOf1024BytesOrMoreAreRefused)
{
    LogFile log;
    const std::string fits(1023, 'p');
    const std::string tooLong(1024, 'p');
    ASSERT_TRUE(log.SetPathname("/old"));
    EXPECT_FALSE(log.SetPathname(tooLong.c_str()));
    EXPECT_STREQ(log.Pathname(), "/old");
    EXPECT_TRUE(log.SetPathname(fits.c_str()));
    EXPECT_EQ(std::strlen(log.Pathname()), 1023u);

    ASSERT_TRUE(log.SetProcessName("old"));
    EXPECT_FALSE(log.SetProcessName(tooLong.c_str()));
    EXPECT_STREQ(log.ProcessName(), "old");
    EXPECT_TRUE(log.SetProcessName(fits.c_str()));

    const QByteArray lockPath = LogFile::LockFilePathname();
    EXPECT_FALSE(LogFile::SetLockFilePathname(tooLong.c_str()));
    EXPECT_EQ(LogFile::LockFilePathname(), lockPath);
    EXPECT_FALSE(log.Init(tooLong.c_str()));
}

TEST_F(LogFileTest, UnopenableLogFallsBackToTheFallbackLog)
{
    const QString path = Paths::sharedLogPath();
    const QString fallback = Paths::fallbackLogPath();
    const QString victim = fRoot.file(QStringLiteral("victim"));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString logPath;
    };
    const Case cases[] = {
        {"log path is a directory", [&] { QDir().mkpath(path); }, path},
        {"log path is a dangling symbolic link", [&] { QFile::link(fRoot.file("nowhere"), path); }, path},
        {"log path is a symbolic link to another file",
            [&] {
                QFile f(victim);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("keep\n");
                f.close();
                QFile::link(victim, path);
            },
            path},
        {"log folder is missing", [] {}, fRoot.file(QStringLiteral("no/such/folder/Corvane.log"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(fallback);
        c.prepare();
        auto log = makeLog(c.logPath);
        ASSERT_TRUE(log->WriteString(true, "%s", "to the fallback"));
        const QList<QByteArray> lines = linesOf(fallback);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].endsWith(": to the fallback"));
        EXPECT_EQ(log->DroppedLineCount(), 0u);
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    EXPECT_EQ(readFile(victim), "keep\n");
}

TEST_F(LogFileTest, LinesAreDroppedOnlyWhenTheFallbackFailsToo)
{
    QDir().mkpath(Paths::sharedLogPath());
    QDir().mkpath(Paths::fallbackLogPath());
    auto broken = makeLog(Paths::sharedLogPath());
    auto working = makeLog(Paths::emailLogPath());
    ASSERT_TRUE(broken->WriteString(false, "%s", "lost"));
    ASSERT_TRUE(working->WriteString(false, "%s", "kept"));
    ASSERT_TRUE(broken->WriteString(true, "%s", "lost too"));
    EXPECT_EQ(broken->DroppedLineCount(), 2u);
    EXPECT_EQ(working->DroppedLineCount(), 0u);
    const QList<QByteArray> lines = linesOf(Paths::emailLogPath());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(": kept"));
}

TEST_F(LogFileTest, OwnershipGoesToTheConsoleUserWhenKnownAndPossible)
{
    const QString path = Paths::sharedLogPath();
    const bool root = ::geteuid() == 0;
    struct stat st { };

    // No console user: a new file stays with its creator and gets the shared mode.
    {
        auto log = makeLog(path);
        ASSERT_TRUE(log->WriteString(true, "%s", "nobody at the console"));
        ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(linesOf(path).size(), 1);
    }

    // A console user this process cannot hand files to, unless it is root.
    fConsoleUser.user = ConsoleUserInfo{4321, 4321, QStringLiteral("someone"), QString()};
    for (const QString& file : {path, Paths::logLockFilePath()}) {
        ::chmod(file.toUtf8().constData(), 0600);
    }
    {
        auto log = makeLog(path);
        ASSERT_TRUE(log->WriteString(true, "%s", "someone at the console"));
        EXPECT_EQ(log->DroppedLineCount(), 0u);
        EXPECT_EQ(linesOf(path).size(), 2) << "the line reached the log whoever owns it";
        for (const QString& file : {path, Paths::logLockFilePath()}) {
            SCOPED_TRACE(file.toStdString());
            ASSERT_EQ(::stat(file.toUtf8().constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0664u);
            if (root) {
                EXPECT_EQ(st.st_uid, 4321u);
                EXPECT_EQ(st.st_gid, 4321u);
            } else {
                EXPECT_EQ(st.st_uid, ::geteuid());
            }
        }
    }

    // The console user goes away again: the file keeps the owner it has.
    fConsoleUser.user.reset();
    {
        auto log = makeLog(path);
        ASSERT_TRUE(log->WriteString(true, "%s", "gone"));
        ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
        EXPECT_EQ(st.st_uid, root ? 4321u : ::geteuid());
        EXPECT_EQ(linesOf(path).size(), 3);
    }
}

TEST_F(LogFileTest, ThreadsAndProcessesWritingAtOnceLoseAndTearNoLine)
{
    // Long lines make a torn write easy to see.
    constexpr int kLines = 1500;
    constexpr int kPayload = 600;
    const QString path = Paths::sharedLogPath();

    std::vector<std::unique_ptr<QProcess>> processes;
    for (int w = 0; w < 2; ++w) {
        auto process = std::make_unique<QProcess>();
        process->start(buildBinary(QStringLiteral("corvane_log_test_writer")),
            {path, QString::number(w), QString::number(kLines), QString::number(kPayload)});
        ASSERT_TRUE(process->waitForStarted());
        processes.push_back(std::move(process));
    }
    // Meanwhile two threads of this process write through one object.
    auto log = makeLog(path);
    log->SetProcessName("corvane_log_test_writer");
    const std::string payload(kPayload, 'x');
    std::vector<std::thread> threads;
    for (int w = 2; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (int n = 0; n < kLines; ++n)
                log->WriteString(false, "w%d %d %s", w, n, payload.c_str());
        });
    for (auto& t : threads)
        t.join();
    LogFile::Flush();
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    EXPECT_EQ(log->DroppedLineCount(), 0u);
    expectAllLinesWhole(path, QStringLiteral("corvane_log_test_writer"), 4, kLines, kPayload);
}

// ---- CorvaneTool ----

namespace {

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolResult runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(buildBinary(QStringLiteral("CorvaneTool")), arguments);
    ToolResult result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

TEST(CorvaneTool, WritesOneLineToTheSharedOrEmailLog)
{
    TempRoot root;
    const ToolResult shared = runTool({QStringLiteral("-log"), QStringLiteral("hello %s %n")});
    ASSERT_EQ(shared.exitCode, 0) << shared.err.toStdString();
    const QByteArray log = readFile(root.file(QStringLiteral("var/log/corvane/Corvane.log")));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^%1 - Corvane Monitor: hello %s %n\n$").arg(QLatin1String(kTimePattern)))
            .match(QString::fromUtf8(log))
            .hasMatch())
        << log.toStdString();

    const ToolResult email = runTool({QStringLiteral("--process-name"), QStringLiteral("Corvane Mail"),
        QStringLiteral("-emaillog"), QStringLiteral("-sent")});
    ASSERT_EQ(email.exitCode, 0) << email.err.toStdString();
    const QByteArray emailLog = readFile(root.file(QStringLiteral("var/log/corvane/Corvane_Email.log")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 - Corvane Mail: -sent\n$").arg(QLatin1String(kTimePattern)))
                    .match(QString::fromUtf8(emailLog))
                    .hasMatch())
        << emailLog.toStdString();
    EXPECT_EQ(readFile(root.file(QStringLiteral("var/log/corvane/Corvane.log"))), log);
}

TEST(CorvaneTool, ALineWithBreaksAndEscapesStaysOneDatedLine)
{
    TempRoot root;
    const ToolResult result = runTool(
        {QStringLiteral("-log"), QStringLiteral("first\r\n2026.01.01 - 00:00:00 - Corvane Monitor: forged\x1b[2J")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QByteArray log = readFile(root.file(QStringLiteral("var/log/corvane/Corvane.log")));
    EXPECT_EQ(log.count('\n'), 1) << log.toStdString();
    EXPECT_TRUE(log.endsWith(": first\\r\\n2026.01.01 - 00:00:00 - Corvane Monitor: forged\\x1b[2J\n"))
        << log.toStdString();
}

TEST(CorvaneTool, ManyToolsAtOnceEachLineWhole)
{
    TempRoot root;
    constexpr int kTools = 12;
    const QString payload(700, QLatin1Char('x'));
    std::vector<std::unique_ptr<QProcess>> tools;
    for (int w = 0; w < kTools; ++w) {
        auto tool = std::make_unique<QProcess>();
        tool->start(buildBinary(QStringLiteral("CorvaneTool")),
            {QStringLiteral("-log"), QStringLiteral("w%1 0 %2").arg(w).arg(payload)});
        tools.push_back(std::move(tool));
    }
    for (auto& tool : tools) {
        ASSERT_TRUE(tool->waitForFinished(30000));
        EXPECT_EQ(tool->exitCode(), 0) << tool->readAllStandardError().toStdString();
    }
    expectAllLinesWhole(
        root.file(QStringLiteral("var/log/corvane/Corvane.log")), QStringLiteral("Corvane Monitor"), kTools, 1, 700);
}

TEST(CorvaneTool, UsageErrorsExitWithTwoAndOneLine)
{
    TempRoot root;
    const QStringList cases[] = {
        {},
        {QStringLiteral("-log")},
        {QStringLiteral("-log"), QStringLiteral("")},
        {QStringLiteral("-log"), QStringLiteral("a"), QStringLiteral("-emaillog"), QStringLiteral("b")},
        {QStringLiteral("-verbose"), QStringLiteral("-log"), QStringLiteral("a")},
        {QStringLiteral("hello")},
        {QStringLiteral("-log"), QStringLiteral("a"), QStringLiteral("--process-name")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ToolResult result = runTool(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err.count('\n'), 1) << result.err.toStdString();
        EXPECT_TRUE(result.err.startsWith("CorvaneTool: ")) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(root.file(QStringLiteral("var/log/corvane/Corvane.log"))));
    EXPECT_FALSE(QFile::exists(root.file(QStringLiteral("var/log/corvane/Corvane_Email.log"))));

    const ToolResult help = runTool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("usage: CorvaneTool")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("Corvane_Email.log"));
}

TEST(CorvaneTool, ReportsALineItCouldNotWrite)
{
    TempRoot root;
    QDir().mkpath(root.file(QStringLiteral("var/log/corvane/Corvane.log")));
    QDir().mkpath(root.file(QStringLiteral("run/corvane/Zel.log")));
    const ToolResult result = runTool({QStringLiteral("-log"), QStringLiteral("nowhere to go")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("Corvane.log")) << result.err.toStdString();
}
