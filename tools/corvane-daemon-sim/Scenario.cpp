/*
 * Turns a line-based scenario text for the daemon simulator into a Scenario: a list of ordered
 * steps, plus a disk table and a status state that apply to the whole scenario. Each line is split
 * by tokenize, then dispatched on its first word. A first word holding '=' marks a record line,
 * which parseRecord fills into a zeroed DriverEventRec. Every error stops parsing and is prefixed
 * with file:line by where. ParseDiskOption reads the same disk entry from a single BSD=ID[:LABEL]
 * text.
 */
#include "Scenario.h"

#include <QList>

#include <cstring>
#include <ctime>

// Lists the keys accepted by parseRecord and the directives accepted by ParseScenario. A new key
// or directive needs a line here as well.
const char* const kScenarioFormatHelp =
    R"(Scenario file: one step per line; blank lines and lines starting with # are ignored.
Values may be written in double quotes ("My Disk"; \" and \\ inside quotes).

  Record line: key=value fields, each optional (numbers decimal or 0x hex):
    code=N      event code                      disk=NAME    disk BSD name (<= 16 bytes)
    label=TEXT  disk label (<= 32 bytes)        volume=TEXT  volume name (<= 64 bytes)
    volbsd=NAME volume BSD name (<= 16 bytes)   diskid=N     disk ID (64-bit)
    volid=N     volume ID (64-bit)              count=N      count (64-bit)
    dialog=0|1  may be shown in a dialog        state=N      default display state (signed)
    time=N      seconds since 1970 (default: now; 0 = none)
    junk=0xHH   fill the bytes the agent does not read with HH (default 0)
  A text exactly as long as its field is written without a terminator.

  Directives:
    chunks N N ...      write the next record in pieces of these sizes (the rest follows last)
    chunk-delay MS      pause between pieces (default 50)
    close-after N       close the stream after N more bytes have been written
    close               close the stream now
    pause MS            wait MS milliseconds
    wait-client         wait until the agent has connected
    wait-file PATH      wait until PATH exists (relative to the root folder), so a test or the
                        demo decides when the rest is played
    disk NAME ID [LABEL]  command 6 answer for a BSD name
    status-state N      the state reported (as event 13) when command 27 arrives

Records wait for a connected agent; after a close the next record waits for the next connection.)";

namespace {

QString where(const QString& file, int line)
{
    // Builds a prefix such as "demo.scn:12: " that goes in front of every message from
    // ParseScenario.
    return file + QLatin1Char(':') + QString::number(line) + QStringLiteral(": ");
}

// Splits a line into tokens; a token may contain double-quoted parts.
std::optional<QList<QByteArray>> tokenize(const QByteArray& line, QString* error)
{
    // A quote may start inside a token and glues onto it, so label="My Disk"x yields one token,
    // label=My Diskx. An empty pair "" still yields an empty token, because it sets inToken.
    QList<QByteArray> tokens;
    QByteArray current;
    bool inToken = false, inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                current += line[++i];
            } else if (c == '"') {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            inQuotes = inToken = true;
        } else if (c == ' ' || c == '\t') {
            // Runs of spaces or tabs never make empty tokens, because a token is pushed only while
            // inToken is set.
            if (inToken)
                tokens << current;
            current.clear();
            inToken = false;
        } else {
            current += c;
            inToken = true;
        }
    }
    // An open quote at the end of the line makes the whole line fail, and any tokens gathered so
    // far are dropped.
    if (inQuotes) {
        *error = QStringLiteral("unterminated quotation");
        return std::nullopt;
    }
    if (inToken)
        tokens << current;
    return tokens;
}

std::optional<uint64_t> parseUnsigned(const QByteArray& text)
{
    bool ok = false;
    // A 0x or 0X prefix selects hex, so "0x1F" is 31. Anything else is decimal, so "010" is 10,
    // not octal. Values above 64 bits make ok false.
    const uint64_t value =
        text.startsWith("0x") || text.startsWith("0X") ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    // A leading sign is refused even where the conversion would accept it, so "+5" and "-3" both
    // give nullopt.
    if (!ok || text.startsWith('-') || text.startsWith('+'))
        return std::nullopt;
    return value;
}

std::optional<int64_t> parseSigned(const QByteArray& text)
{
    // The magnitude is parsed without the minus sign and then negated, so "-0x10" is -16. The
    // accepted range is -INT64_MAX to INT64_MAX.
    if (text.startsWith('-')) {
        const std::optional<uint64_t> magnitude = parseUnsigned(text.mid(1));
        if (!magnitude || *magnitude > uint64_t(INT64_MAX))
            return std::nullopt;
        return -int64_t(*magnitude);
    }
    const std::optional<uint64_t> value = parseUnsigned(text);
    if (!value || *value > uint64_t(INT64_MAX))
        return std::nullopt;
    return int64_t(*value);
}

bool parseRecord(const QList<QByteArray>& tokens, DriverEventRec& rec, QString* what)
{
    // The record starts zeroed with the current time, so any key left out keeps zero, and time
    // keeps now.
    std::memset(&rec, 0, sizeof rec);
    rec.fTimeStamp = uint32_t(std::time(nullptr));
    int junk = 0;
    // Keys may come in any order, and a repeated key overwrites the earlier one. On failure, what
    // is set and rec may be partly filled.
    for (const QByteArray& token : tokens) {
        const qsizetype equals = token.indexOf('=');
        // -1 means there is no '=' at all, and 0 means an empty key such as "=5". Both are
        // refused.
        if (equals <= 0) {
            *what = QStringLiteral("expected key=value, got \"%1\"").arg(QString::fromUtf8(token));
            return false;
        }
        const QByteArray key = token.left(equals);
        const QByteArray value = token.mid(equals + 1);
        // Accepts 0 to max and sets what on failure. For example, dialog=2 gives "dialog: "2" is
        // not a number from 0 to 1".
        auto number = [&](uint64_t max) -> std::optional<uint64_t> {
            const std::optional<uint64_t> n = parseUnsigned(value);
            if (!n || *n > max) {
                *what = QStringLiteral("%1: \"%2\" is not a number from 0 to %3")
                            .arg(QString::fromUtf8(key), QString::fromUtf8(value), QString::number(max));
                return std::nullopt;
            }
            return n;
        };
        auto text = [&](char* field, size_t size) {
            // Sizes are counted in bytes of the raw line, so é counts as 2. A text exactly as long
            // as its field passes, and one byte more is refused.
            if (size_t(value.size()) > size) {
                *what = QStringLiteral("%1: text of %2 bytes does not fit its %3-byte field")
                            .arg(QString::fromUtf8(key))
                            .arg(value.size())
                            .arg(size);
                return false;
            }
            SetFixedFieldText(field, size, value);
            return true;
        };
        if (key == "code") {
            const auto n = number(UINT32_MAX);
            if (!n)
                return false;
            rec.fEventCode = uint32_t(*n);
        } else if (key == "disk") {
            if (!text(rec.fDiskBSDName, sizeof rec.fDiskBSDName))
                return false;
        } else if (key == "label") {
            if (!text(rec.fDiskLabel, sizeof rec.fDiskLabel))
                return false;
        } else if (key == "volume") {
            if (!text(rec.fVolumeName, sizeof rec.fVolumeName))
                return false;
        } else if (key == "volbsd") {
            if (!text(rec.fVolumeBSDName, sizeof rec.fVolumeBSDName))
                return false;
        } else if (key == "diskid" || key == "volid" || key == "count") {
            const auto n = number(UINT64_MAX);
            if (!n)
                return false;
            (key == "diskid" ? rec.fDiskID : key == "volid" ? rec.fVolumeID : rec.fCount) = *n;
        } else if (key == "dialog") {
            const auto n = number(1);
            if (!n)
                return false;
            rec.fDisplayDialog = uint8_t(*n);
        } else if (key == "state") {
            const std::optional<int64_t> n = parseSigned(value);
            // The value is parsed as 64-bit and then range-checked, so state=-1 is accepted while
            // 2147483648 is refused.
            if (!n || *n < INT32_MIN || *n > INT32_MAX) {
                *what = QStringLiteral("state: \"%1\" is not a signed 32-bit number").arg(QString::fromUtf8(value));
                return false;
            }
            rec.fDefaultDisplayState = int32_t(*n);
        } else if (key == "time") {
            // time=0 overrides the "now" set above with zero.
            const auto n = number(UINT32_MAX);
            if (!n)
                return false;
            rec.fTimeStamp = uint32_t(*n);
        } else if (key == "junk") {
            const auto n = number(255);
            if (!n)
                return false;
            junk = int(*n);
        } else {
            *what = QStringLiteral("unknown field \"%1\"").arg(QString::fromUtf8(key));
            return false;
        }
    }
    // junk is applied after the loop, so its position on the line does not matter. Only the
    // reserved bytes get the fill, never the named fields.
    rec.fReserved0 = rec.fReserved1 = rec.fReserved3 = uint8_t(junk);
    std::memset(rec.fReserved8, junk, sizeof rec.fReserved8);
    std::memset(rec.fReserved16, junk, sizeof rec.fReserved16);
    std::memset(rec.fReserved44, junk, sizeof rec.fReserved44);
    return true;
}

} // namespace

std::optional<std::pair<QByteArray, DiskTableEntry>> ParseDiskOption(const QString& text, QString* error)
{
    // Splits at the first '=' and then at the first ':' after it. For example,
    // "disk2=0x1f:Backup:A" gives name disk2, ID 31 and label "Backup:A". An empty label after the
    // colon is allowed, and the name's length is not checked here.
    const QByteArray bytes = text.toUtf8();
    const qsizetype equals = bytes.indexOf('=');
    // error is written only on failure, so it must point to a QString whenever a failure can
    // happen.
    if (equals <= 0) {
        *error = QStringLiteral("disk \"%1\": expected BSD=ID[:LABEL]").arg(text);
        return std::nullopt;
    }
    const QByteArray name = bytes.left(equals);
    QByteArray rest = bytes.mid(equals + 1);
    const qsizetype colon = rest.indexOf(':');
    DiskTableEntry entry;
    if (colon >= 0) {
        entry.label = rest.mid(colon + 1);
        rest = rest.left(colon);
    }
    const std::optional<uint64_t> id = parseUnsigned(rest);
    if (!id) {
        *error = QStringLiteral("disk \"%1\": \"%2\" is not a disk ID").arg(text, QString::fromUtf8(rest));
        return std::nullopt;
    }
    entry.diskID = *id;
    return std::make_pair(name, entry);
}

std::optional<Scenario> ParseScenario(const QByteArray& text, const QString& fileName, QString* error)
{
    Scenario scenario;
    // Lines are split on '\n' and then trimmed, so a '\r' left by a CRLF file is removed. A '#'
    // counts only as the first character after trimming.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = int(i + 1);
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QString what;
        const std::optional<QList<QByteArray>> tokens = tokenize(line, &what);
        if (!tokens) {
            *error = where(fileName, lineNumber) + what;
            return std::nullopt;
        }
        // tokens is not empty here, since the trimmed line is non-empty. Its first entry is either
        // the directive word or the first key=value of a record.
        const QByteArray& word = tokens->first();
        const QList<QByteArray> args = tokens->mid(1);
        ScenarioStep step;
        step.line = lineNumber;
        // Sets the message with its file:line prefix and returns nullopt, so return fail(...)
        // reports the error and stops in one step.
        auto fail = [&](const QString& message) {
            *error = where(fileName, lineNumber) + message;
            return std::nullopt;
        };
        // Exactly one unsigned argument no larger than max is accepted.
        auto oneNumber = [&](qint64 max) -> std::optional<qint64> {
            if (args.size() != 1)
                return std::nullopt;
            const std::optional<uint64_t> n = parseUnsigned(args[0]);
            if (!n || *n > uint64_t(max))
                return std::nullopt;
            return qint64(*n);
        };

        // Record lines are parsed from all tokens, including the first one, because that first one
        // is itself a key=value field.
        if (word.contains('=')) {
            step.kind = ScenarioStep::Kind::Record;
            if (!parseRecord(*tokens, step.record, &what))
                return fail(what);
        } else if (word == "chunks") {
            int total = 0;
            if (args.isEmpty())
                return fail(QStringLiteral("chunks: give one or more sizes"));
            for (const QByteArray& a : args) {
                const std::optional<uint64_t> n = parseUnsigned(a);
                // Each piece must be 1 to kDriverEventRecSize bytes. The sum is also checked, so
                // "chunks 100 92" adds up to 192 and passes, while "chunks 100 100" adds up to 200
                // and fails.
                if (!n || *n == 0 || *n > kDriverEventRecSize)
                    return fail(QStringLiteral("chunks: \"%1\" is not a size from 1 to 192").arg(QString::fromUtf8(a)));
                total += int(*n);
                step.sizes.push_back(int(*n));
            }
            if (total > int(kDriverEventRecSize))
                return fail(
                    QStringLiteral("chunks: the sizes add up to %1, more than one record of 192 bytes").arg(total));
            step.kind = ScenarioStep::Kind::Chunks;
        } else if (word == "chunk-delay" || word == "pause" || word == "close-after") {
            // pause and chunk-delay are capped at 3600000 ms, which is one hour. close-after may
            // be any byte count up to INT64_MAX.
            const std::optional<qint64> n = oneNumber(word == "close-after" ? INT64_MAX : 3600000);
            if (!n)
                return fail(QStringLiteral("%1: expected one number").arg(QString::fromUtf8(word)));
            step.kind = word == "pause" ? ScenarioStep::Kind::Pause
                : word == "chunk-delay" ? ScenarioStep::Kind::ChunkDelay
                                        : ScenarioStep::Kind::CloseAfter;
            step.value = *n;
        } else if (word == "close" || word == "wait-client") {
            if (!args.isEmpty())
                return fail(QStringLiteral("%1 takes no arguments").arg(QString::fromUtf8(word)));
            step.kind = word == "close" ? ScenarioStep::Kind::Close : ScenarioStep::Kind::WaitClient;
        } else if (word == "wait-file") {
            if (args.size() != 1 || args[0].isEmpty())
                return fail(QStringLiteral("wait-file: expected one path"));
            step.kind = ScenarioStep::Kind::WaitFile;
            step.path = QString::fromUtf8(args[0]);
        } else if (word == "disk") {
            if (args.size() < 2 || args.size() > 3)
                return fail(QStringLiteral("disk: expected NAME ID [LABEL]"));
            const std::optional<uint64_t> id = parseUnsigned(args[1]);
            if (!id)
                return fail(QStringLiteral("disk: \"%1\" is not a disk ID").arg(QString::fromUtf8(args[1])));
            scenario.disks[args[0]] = DiskTableEntry{*id, args.size() == 3 ? args[2] : QByteArray()};
            continue;
        } else if (word == "status-state") {
            const std::optional<int64_t> n = args.size() == 1 ? parseSigned(args[0]) : std::nullopt;
            if (!n || *n < INT32_MIN || *n > INT32_MAX)
                return fail(QStringLiteral("status-state: expected one signed 32-bit number"));
            scenario.statusState = int32_t(*n);
            continue;
        } else {
            return fail(QStringLiteral("unknown directive \"%1\"").arg(QString::fromUtf8(word)));
        }
        scenario.steps.push_back(step);
    }
    return scenario;
}
