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

#include <cstring>
#include <functional>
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
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1\\.\\d{3}\\.\\d{3} - test_log: debug 7$").arg(QLatin1String(kTimePattern)))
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

TEST_F(LogFileTest, LogOfTenMebibytesStartsAfreshOneByteLessIsAppendedTo)
{
    const QString path = Paths::sharedLogPath();
    for (const qint64 size : {qint64(10485760), qint64(10485759)}) {
        SCOPED_TRACE(size);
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
            EXPECT_FALSE(content.startsWith("old first line"));
            EXPECT_EQ(linesOf(path).size(), 1);
        } else {
            EXPECT_TRUE(content.startsWith("old first line"));
            EXPECT_GT(content.size(), size);
        }
        EXPECT_TRUE(content.endsWith(": new line\n"));
    }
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
        {"log path is a symbolic link to another file", [&] {
             QFile f(victim);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("keep\n");
             f.close();
             QFile::link(victim, path);
         }, path},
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
    struct stat st {};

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
    fConsoleUser.user = ConsoleUserInfo{4321, 4321, QStringLiteral("someone")};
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
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 - Corvane Monitor: hello %s %n\n$").arg(QLatin1String(kTimePattern)))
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
    expectAllLinesWhole(root.file(QStringLiteral("var/log/corvane/Corvane.log")), QStringLiteral("Corvane Monitor"),
                        kTools, 1, 700);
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
