// The command table is the one list of corvanectl's commands: --help is made from it, and the
// manual page and the bash completion, written by hand, must name the same commands.
#include "TestSupport.h"
#include "tools/corvanectl/CommandTable.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using namespace Ctl;

QSet<QString> tableNames()
{
    QSet<QString> names;
    for (const Command& command : commands())
        names.insert(command.name);
    return names;
}

// "a b c": the names sorted, for readable failures.
std::string listed(const QSet<QString>& names)
{
    QStringList list(names.begin(), names.end());
    list.sort();
    return list.join(QLatin1Char(' ')).toStdString();
}

QString between(const QString& text, const QString& from, const QString& to)
{
    const qsizetype start = text.indexOf(from);
    const qsizetype end = text.indexOf(to, start + from.size());
    return start < 0 || end < 0 ? QString() : text.mid(start + from.size(), end - start - from.size());
}

// The commands --help lists: the first word of every row indented by two spaces.
QSet<QString> helpNames()
{
    QSet<QString> names;
    static const QRegularExpression row(QStringLiteral("^  ([a-z][a-z-]*)"), QRegularExpression::MultilineOption);
    for (auto it =
             row.globalMatch(between(helpText(), QStringLiteral("\nCommands:\n"), QStringLiteral("\nOptions:\n")));
         it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

// The commands of the manual page: the first word of every bold name that opens a line of its
// COMMANDS section, options (*--from*) left out.
QSet<QString> manualNames()
{
    const QString page = QString::fromUtf8(readFile(sourcePath(QStringLiteral("packaging/man/corvanectl.1.scd"))));
    QSet<QString> names;
    static const QRegularExpression bold(QStringLiteral("\\*([^*]+)\\*"));
    for (const QString& line : between(page, QStringLiteral("\n# COMMANDS\n"), QStringLiteral("\n# ")).split('\n')) {
        if (!line.startsWith(QLatin1Char('*')))
            continue;
        for (auto it = bold.globalMatch(line); it.hasNext();) {
            const QString name = it.next().captured(1).section(QLatin1Char(' '), 0, 0);
            if (!name.startsWith(QLatin1Char('-')))
                names.insert(name);
        }
    }
    return names;
}

QSet<QString> completionNames()
{
    const QString script = QString::fromUtf8(readFile(sourcePath(QStringLiteral("packaging/completion/corvanectl"))));
    static const QRegularExpression list(QStringLiteral("local commands=\"([^\"]*)\""));
    const QStringList words =
        list.match(script).captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return QSet<QString>(words.begin(), words.end());
}

TEST(CommandTable, HelpManualPageAndCompletionNameEveryCommandOfTheTable)
{
    const QSet<QString> table = tableNames();
    ASSERT_EQ(table.size(), qsizetype(commands().size())) << "a name is in the table twice";
    EXPECT_TRUE(table.contains(QStringLiteral("status")) && table.contains(QStringLiteral("configure-email")));
    EXPECT_EQ(listed(helpNames()), listed(table));
    EXPECT_EQ(listed(manualNames()), listed(table)) << "packaging/man/corvanectl.1.scd";
    EXPECT_EQ(listed(completionNames()), listed(table)) << "packaging/completion/corvanectl";

    for (const Command& command : commands()) {
        ASSERT_FALSE(command.help.empty()) << command.name.toStdString();
        EXPECT_TRUE(command.help.front().synopsis.startsWith(command.name)) << command.name.toStdString();
        for (const HelpRow& row : command.help)
            EXPECT_FALSE(row.text.trimmed().isEmpty()) << row.synopsis.toStdString();
        EXPECT_EQ(findCommand(command.name), &command);
    }
    EXPECT_EQ(findCommand(QStringLiteral("frobnicate")), nullptr);
}

// The option texts of --help name, in prose, the commands --json goes with and the commands that
// look for the monitor first; the table decides both.
TEST(CommandTable, OptionHelpNamesTheCommandsTheTableMarks)
{
    const QString help = helpText();
    const QString jsonOption = between(help, QStringLiteral("\n  --json "), QStringLiteral("\n  -h, --help"));
    const QString monitorSentence =
        between(help, QStringLiteral("Without either,"), QStringLiteral("go to the monitor"));
    ASSERT_FALSE(jsonOption.isEmpty());
    ASSERT_FALSE(monitorSentence.isEmpty());
    auto names = [](const QString& prose) {
        QSet<QString> found;
        for (const Command& command : commands()) {
            if (prose.contains(
                    QRegularExpression(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(command.name)))))
                found.insert(command.name);
        }
        return found;
    };
    QSet<QString> json, monitor;
    for (const Command& command : commands()) {
        if (command.json != JsonOutput::kNoJson)
            json.insert(command.name);
        if (command.agent == AgentUse::kMonitor)
            monitor.insert(command.name);
    }
    EXPECT_EQ(listed(names(jsonOption)), listed(json));
    EXPECT_EQ(listed(names(monitorSentence)), listed(monitor));
}

} // namespace
