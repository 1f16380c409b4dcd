/*
 * Builds root's e-mail settings file for configure-email: it reads the existing property list,
 * lays the command-line options over it, fills anything still missing from terminal questions or
 * fixed defaults, and refuses to write while problems() still finds a gap. parseOptions fills an
 * Options record, applyServer merges one server's options into that server's dictionary, and
 * writeSettings swaps the file in atomically with owner and mode already set. After that,
 * configureEmail hands the same dictionary to the agent through the ConfigureEmailAgent it is
 * given, and sends the test mail if asked. The notification switch table is shared by --notify
 * checking, the help text and the defaults written into the file. readSecretLine and Questions
 * both read standard input one byte at a time through the C stream, so their reads can alternate
 * in any order.
 */
#include "ConfigureEmail.h"

#include "Conventions.h"
#include "platform/Paths.h"
#include "prefs/PasswordScrambling.h"
#include "util/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace Ctl {

namespace {

// The file name under the application support folder. configureEmail builds the path from it, and
// the help description names it.
constexpr const char* kSettingsFile = "EmailPreferences.plist";
// The key of the nested dictionary that holds the per-event switches and the periodic report
// fields.
constexpr const char* kNotificationSettings = "NotificationSettings";

// The spellings written to the file. canonical() maps any case the user types, such as "ssl", onto
// the entry here.
const QStringList kSecurities = {QStringLiteral("normal"), QStringLiteral("SSL"), QStringLiteral("TLS")};
const QStringList kMethods = {
    QStringLiteral("none"), QStringLiteral("PLAIN"), QStringLiteral("LOGIN"), QStringLiteral("CRAM-MD5")};

// Values that end up in mail headers or the SMTP dialogue: a line end in them would add a header
// or a command of the caller's choosing.
bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// True for one "@" with a non-empty part on each side, where neither part holds whitespace, angle
// brackets, parentheses, square brackets, commas, semicolons, colons or quotes. "a@b" passes; "a
// b@c" and "a@b@c" fail.
bool isMailAddress(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s<>()\\[\\],;:\"@]+@[^\\s<>()\\[\\],;:\"@]+$"));
    return pattern.match(text).hasMatch();
}

// Letters, digits, dots, hyphens, underscores, colons and square brackets, from 1 to 253
// characters. The colons and brackets let a bracketed address literal through.
bool isHostName(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._:\\-\\[\\]]+$"));
    return !text.isEmpty() && text.size() <= 253 && pattern.match(text).hasMatch();
}

// "Storage Admin <admin@example.com>" or "admin@example.com".
std::optional<QVariantMap> parseAddressee(const QString& text)
{
    // With no angle-bracket form, the whole trimmed text is the address and the name stays empty.
    QString name, address = text.trimmed();
    static const QRegularExpression named(QStringLiteral("^(.*)<([^<>]+)>$"));
    const QRegularExpressionMatch match = named.match(address);
    if (match.hasMatch()) {
        name = match.captured(1).trimmed();
        address = match.captured(2).trimmed();
    }
    // The address check already rejects line breaks, since they are whitespace. The name needs its
    // own check because it goes into a header unchanged.
    if (!isMailAddress(address) || hasLineBreak(name))
        return std::nullopt;
    return QVariantMap{{QStringLiteral("Name"), name}, {QStringLiteral("Address"), address}};
}

// The inverse of parseAddressee. It turns the stored entries back into the text a question shows
// as its current value, and the text problems() quotes.
QString addresseeText(const QVariantMap& addressee)
{
    const QString name = addressee.value(QStringLiteral("Name")).toString();
    const QString address = addressee.value(QStringLiteral("Address")).toString();
    return name.isEmpty() ? address : QStringLiteral("%1 <%2>").arg(name, address);
}

// A case-insensitive lookup that returns the list's own spelling, or nullopt when the text is not
// in the list.
std::optional<QString> canonical(const QStringList& allowed, const QString& text)
{
    for (const QString& value : allowed) {
        if (value.compare(text, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Trims and lowercases the text first, so " Yes " counts as true. Anything outside the two word
// sets is nullopt, which callers treat as a usage error or ask again.
std::optional<bool> parseYesNo(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("y") || t == QLatin1String("on") ||
        t == QLatin1String("true") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("no") || t == QLatin1String("n") || t == QLatin1String("off") ||
        t == QLatin1String("false") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Any security other than SSL or TLS, which after canonical() means "normal", gets the plain SMTP
// port.
int defaultPort(const QString& security)
{
    if (security == QLatin1String("SSL"))
        return 465;
    if (security == QLatin1String("TLS"))
        return 587;
    return 25;
}

// Reading answers on a terminal.
class Questions {
public:
    // Disabled, ask() is never called. Each caller checks enabled() first and otherwise keeps the
    // value it got from options or the file.
    explicit Questions(bool enabled) : fEnabled(enabled) { }
    bool enabled() const { return fEnabled; }

    // The answer, or current when the user just presses Enter (or at end of input).
    QString ask(const QString& question, const QString& current)
    {
        // The bracketed current value is left out when it is empty, so an unset field shows only
        // the question and a colon.
        std::fprintf(stderr, "%s%s: ", question.toLocal8Bit().constData(),
            current.isEmpty() ? "" : QStringLiteral(" [%1]").arg(current).toLocal8Bit().constData());
        std::fflush(stderr);
        // Read byte by byte from the C stream, as readSecretLine does, so no buffer of ours takes
        // the next answer with it.
        QByteArray bytes;
        for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';)
            bytes.append(char(c));
        const QString line = QString::fromLocal8Bit(bytes).trimmed();
        // An empty or all-blank line, and also end of input, keep the current value. Piping too
        // few answers therefore falls back to the values already there.
        return line.isEmpty() ? current : line;
    }
    // Repeats the question until the answer parses. At end of input, ask() returns "yes" or "no"
    // from the current value, so the loop always ends.
    bool askYesNo(const QString& question, bool current)
    {
        for (;;) {
            const std::optional<bool> answer =
                parseYesNo(ask(question, current ? QStringLiteral("yes") : QStringLiteral("no")));
            if (answer)
                return *answer;
            std::fputs("  please answer yes or no\n", stderr);
        }
    }

private:
    bool fEnabled;
};

// Each field is unset when its option was not given, so applyServer can tell "not given" from
// "given as empty". An empty --ca-file, for example, means removing the CA file.
struct ServerOptions {
    std::optional<QString> host, security, method, user, passwordFile, caFile;
    std::optional<int> port;
};

// Applies the options of one server to its dictionary (new or found in the file). Returns an
// exit status, 0 when fine.
int applyServer(QVariantMap* server, const ServerOptions& options, const QString& which, Questions& questions,
    const std::optional<PasswordScramblingKey>& key, const QString& keyError)
{
    // Reads the dictionary as it stands at the moment of the call, so a later call sees values
    // inserted earlier in this function.
    auto text = [&](const char* k) { return server->value(QLatin1String(k)).toString(); };
    // The option is applied before the question, so the question shows it as the value Enter
    // keeps.
    if (options.host)
        server->insert(QStringLiteral("OutgoingServerName"), *options.host);
    if (questions.enabled())
        server->insert(QStringLiteral("OutgoingServerName"),
            questions.ask(QStringLiteral("%1 SMTP server (host name)").arg(which), text("OutgoingServerName")));

    // Option first, then the stored value, then TLS when neither gives one. The question may still
    // replace the result before it is checked.
    QString security = options.security ? *options.security : text("OutgoingServerConnectionType");
    if (security.isEmpty())
        security = QStringLiteral("TLS");
    if (questions.enabled())
        security =
            questions.ask(QStringLiteral("  connection: normal, SSL (TLS from the start) or TLS (STARTTLS)"), security);
    const std::optional<QString> securityValue = canonical(kSecurities, security);
    if (!securityValue)
        return usageError(
            QStringLiteral("%1 server: the connection type is normal, SSL or TLS, not \"%2\"").arg(which, security));
    // Compared before the insert, so this says whether the stored type really changes.
    const bool securityChanged = text("OutgoingServerConnectionType") != *securityValue;
    server->insert(QStringLiteral("OutgoingServerConnectionType"), *securityValue);

    // A missing or non-numeric stored port reads as 0, which picks the security's default below. A
    // new server set to SSL gets 465. A stored 25 stays 25 even when the security changes, because
    // the key is present.
    qint64 port = server->value(QStringLiteral("OutgoingServerPort")).toLongLong();
    if (options.port)
        port = *options.port;
    else if (port == 0 || (securityChanged && !server->contains(QStringLiteral("OutgoingServerPort"))))
        port = defaultPort(*securityValue);
    if (questions.enabled()) {
        const QString answer = questions.ask(QStringLiteral("  port"), QString::number(port));
        bool ok = false;
        // An answer that is not a number becomes 0, so the range check below reports it instead of
        // silently keeping the old port.
        port = answer.toLongLong(&ok);
        if (!ok)
            port = 0;
    }
    if (port < 1 || port > 65535)
        return usageError(QStringLiteral("%1 server: the port is a number from 1 to 65535").arg(which));
    server->insert(QStringLiteral("OutgoingServerPort"), port);

    // The user name is set before the method default is chosen, so "--user" alone switches a
    // server with no stored method to PLAIN.
    if (options.user)
        server->insert(QStringLiteral("OutgoingServerUsername"), *options.user);
    QString method = options.method ? *options.method : text("OutgoingServerAuthenticationMethod");
    if (method.isEmpty())
        method = text("OutgoingServerUsername").isEmpty() ? QStringLiteral("none") : QStringLiteral("PLAIN");
    if (questions.enabled())
        method = questions.ask(QStringLiteral("  authentication: none, PLAIN, LOGIN or CRAM-MD5"), method);
    // The canonical form is what gets stored. A stored or typed "plain" is written back as
    // "PLAIN".
    const std::optional<QString> methodValue = canonical(kMethods, method);
    if (!methodValue)
        return usageError(QStringLiteral("%1 server: the authentication is none, PLAIN, LOGIN or CRAM-MD5, not \"%2\"")
                              .arg(which, method));
    server->insert(QStringLiteral("OutgoingServerAuthenticationMethod"), *methodValue);
    const bool authenticates = *methodValue != QLatin1String("none");
    // The user name question is asked only for an authenticating method. Otherwise the stored name
    // stays as it was.
    if (questions.enabled() && authenticates)
        server->insert(QStringLiteral("OutgoingServerUsername"),
            questions.ask(QStringLiteral("  user name"), text("OutgoingServerUsername")));
    // Makes sure the key exists, so the file always holds a user name string even when no login is
    // used.
    if (!server->contains(QStringLiteral("OutgoingServerUsername")))
        server->insert(QStringLiteral("OutgoingServerUsername"), QString());

    if (options.caFile) {
        // An empty --ca-file removes the entry. A non-empty one must exist and is stored as an
        // absolute path, so it does not depend on the directory the command ran from.
        if (options.caFile->isEmpty()) {
            server->remove(QStringLiteral("OutgoingServerCAFile"));
        } else {
            if (int rc = requireExistingPath(*options.caFile, QStringLiteral("the CA file")))
                return rc;
            server->insert(QStringLiteral("OutgoingServerCAFile"), QFileInfo(*options.caFile).absoluteFilePath());
        }
    }

    // The password: from a file or standard input, from a question without echo, or the stored one.
    std::optional<QByteArray> password;
    if (options.passwordFile) {
        // "-" reads the first line of standard input without a prompt. On a terminal, echo is
        // still turned off.
        if (*options.passwordFile == QLatin1String("-")) {
            password = readSecretLine(nullptr);
        } else {
            if (int rc = requireExistingPath(*options.passwordFile, QStringLiteral("the password file")))
                return rc;
            QFile file(*options.passwordFile);
            if (!file.open(QIODevice::ReadOnly))
                return fail(
                    kExitRefused, QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
            // Only the first line counts, with any trailing CR and LF removed, so both Unix and
            // DOS line ends give the bare password.
            QByteArray line = file.readLine();
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            password = line;
        }
        // Covers end of input before any byte and an empty first line alike. A password file that
        // was asked for must yield a password.
        if (!password || password->isEmpty())
            return usageError(QStringLiteral("%1 server: no password in %2").arg(which, *options.passwordFile));
    } else if (questions.enabled() && authenticates) {
        // A stored password is a byte array, the scrambled block. Any other type counts as no
        // password, both here and in problems().
        const bool stored = server->value(QStringLiteral("OutgoingServerPassword")).typeId() == QMetaType::QByteArray;
        const QString prompt =
            QStringLiteral("  password%1: ").arg(stored ? QStringLiteral(" (Enter keeps the stored one)") : QString());
        password = readSecretLine(prompt.toLocal8Bit().constData());
        // Enter at the hidden prompt, or end of input, leaves password unset, so the stored block
        // is kept unchanged.
        if (password && password->isEmpty())
            password.reset();
    }
    // The key is needed only now. A key read failure does not stop a run that sets no new
    // password.
    if (password) {
        if (!key)
            return fail(kExitFailed, QStringLiteral("cannot scramble the password: %1").arg(keyError));
        const QString text = QString::fromUtf8(*password);
        // Clears the raw bytes once they are converted to text, before scrambling.
        std::memset(password->data(), 0, size_t(password->size()));
        // A nullopt block means the password exceeds kMaxPasswordUnits, which is reported as a
        // usage error.
        const std::optional<QByteArray> block = ObfuscatePassword(text, *key);
        if (!block)
            return usageError(QStringLiteral("%1 server: the password is longer than %2 characters")
                                  .arg(which)
                                  .arg(kMaxPasswordUnits));
        server->insert(QStringLiteral("OutgoingServerPassword"), *block);
    }
    // Runs after any password handling, so a password given for a server whose method is "none" is
    // dropped again.
    if (!authenticates)
        server->remove(QStringLiteral("OutgoingServerPassword"));
    return 0;
}

// Every problem that keeps the agent from mailing with these settings.
QStringList problems(const QVariantMap& d)
{
    QStringList list;
    const QString sender = d.value(QStringLiteral("SendersEmailAddress")).toString();
    if (sender.isEmpty())
        list << QStringLiteral("no sender address (--from)");
    else if (!isMailAddress(sender))
        list << QStringLiteral("the sender address \"%1\" is not an e-mail address").arg(sender);
    // These two are checked only for line breaks. Either may be empty.
    for (const char* key : {"SendersFullName", "MachinePhysicalLocation"}) {
        if (hasLineBreak(d.value(QLatin1String(key)).toString()))
            list << QStringLiteral("%1 holds a line break").arg(QLatin1String(key));
    }
    const QVariantList addressees = d.value(QStringLiteral("AddresseesArray")).toList();
    if (addressees.isEmpty())
        list << QStringLiteral("no addressee (--to)");
    for (const QVariant& a : addressees) {
        const QVariantMap addressee = a.toMap();
        if (!isMailAddress(addressee.value(QStringLiteral("Address")).toString()) ||
            hasLineBreak(addressee.value(QStringLiteral("Name")).toString()))
            list << QStringLiteral("the addressee \"%1\" is not an e-mail address").arg(addresseeText(addressee));
    }
    // The primary is always present here, because configureEmail inserts it. The secondary is
    // checked only when the dictionary still holds it, so --no-secondary skips its checks.
    for (const char* which : {"PrimarySMTPServer", "SecondarySMTPServer"}) {
        const bool primary = std::strcmp(which, "PrimarySMTPServer") == 0;
        if (!d.contains(QLatin1String(which)))
            continue;
        const QString label = primary ? QStringLiteral("primary server") : QStringLiteral("secondary server");
        const QVariantMap s = d.value(QLatin1String(which)).toMap();
        const QString host = s.value(QStringLiteral("OutgoingServerName")).toString();
        if (host.isEmpty())
            list << (primary ? QStringLiteral("no primary server (--server)")
                             : QStringLiteral("no secondary server (--secondary-server)"));
        else if (!isHostName(host))
            list << QStringLiteral("the %1 \"%2\" is no usable host name").arg(label, host);
        const QString method = s.value(QStringLiteral("OutgoingServerAuthenticationMethod")).toString();
        if (method != QLatin1String("none")) {
            if (s.value(QStringLiteral("OutgoingServerUsername")).toString().isEmpty())
                list << QStringLiteral("the %1 authenticates with %2 but has no user name (--user)").arg(label, method);
            // Checks the type rather than whether the value is empty, the same test applyServer
            // uses for "stored".
            if (s.value(QStringLiteral("OutgoingServerPassword")).typeId() != QMetaType::QByteArray)
                list << QStringLiteral("the %1 authenticates with %2 but has no password (--password-file)")
                            .arg(label, method);
        }
    }
    return list;
}

// One field per option. Unset optionals and an empty "to" list mean "keep what the file has or use
// the default". The three booleans at the end hold the command's defaults: push, no test, prompt.
struct Options {
    std::optional<QString> from, fromName, location;
    QStringList to;
    ServerOptions primary, secondary;
    bool noSecondary = false;
    std::optional<bool> enabled, smtpLog;
    QList<QPair<QString, bool>> notify;
    std::optional<QString> report;
    std::optional<int> reportDay;
    std::optional<int> reportTime;
    bool push = true, test = false, prompt = true;
};

int parseOptions(const QStringList& args, Options* o)
{
    // Walks the arguments once. Options without a value are matched first, and every other
    // argument must be a "--" option followed by a value, which is consumed by the ++i below.
    for (int i = 0; i < args.size(); ++i) {
        const QString option = args.at(i);
        auto flag = [&](const char* name) { return option == QLatin1String(name); };
        // Options without a value.
        if (flag("--no-push")) {
            o->push = false;
            continue;
        }
        if (flag("--test")) {
            o->test = true;
            continue;
        }
        if (flag("--no-prompt")) {
            o->prompt = false;
            continue;
        }
        if (flag("--no-secondary")) {
            o->noSecondary = true;
            continue;
        }
        if (flag("--enable")) {
            o->enabled = true;
            continue;
        }
        if (flag("--disable")) {
            o->enabled = false;
            continue;
        }
        // A non-option argument is reported as unknown. An option with nothing after it is
        // reported as needing a value, even when the option itself is unknown.
        if (i + 1 >= args.size() || !option.startsWith(QLatin1String("--")))
            return usageError(option.startsWith(QLatin1String("--"))
                    ? QStringLiteral("%1 needs a value").arg(option)
                    : QStringLiteral("unknown argument %1 for configure-email").arg(option));
        const QString value = args.at(++i);
        // Parses the current value as an integer and accepts it only inside [min, max], so "0" or
        // "x" for a port gives nullopt.
        auto number = [&](int min, int max) -> std::optional<int> {
            bool ok = false;
            const int n = value.toInt(&ok);
            return ok && n >= min && n <= max ? std::optional<int>(n) : std::nullopt;
        };
        // "--secondary-" is 12 characters, so "--secondary-port" becomes "--port" aimed at the
        // secondary record. The flag() checks compare the full option, so "--secondary-from" still
        // ends up as unknown.
        ServerOptions* server = option.startsWith(QLatin1String("--secondary-")) ? &o->secondary : &o->primary;
        const QString name =
            option.startsWith(QLatin1String("--secondary-")) ? QStringLiteral("--") + option.mid(12) : option;
        if (flag("--from"))
            o->from = value;
        else if (flag("--from-name"))
            o->fromName = value;
        else if (flag("--location"))
            o->location = value;
        else if (flag("--to"))
            o->to << value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (name == QLatin1String("--server"))
            server->host = value;
        else if (name == QLatin1String("--security"))
            server->security = value;
        else if (name == QLatin1String("--auth"))
            server->method = value;
        else if (name == QLatin1String("--user"))
            server->user = value;
        else if (name == QLatin1String("--password-file"))
            server->passwordFile = value;
        else if (name == QLatin1String("--ca-file"))
            server->caFile = value;
        else if (name == QLatin1String("--port")) {
            if (!(server->port = number(1, 65535)))
                return usageError(QStringLiteral("%1 takes a number from 1 to 65535, not \"%2\"").arg(option, value));
        } else if (flag("--smtp-log")) {
            if (!(o->smtpLog = parseYesNo(value)))
                return usageError(QStringLiteral("--smtp-log takes yes or no"));
        } else if (flag("--notify")) {
            // Without "=", eq is -1, left(-1) returns the whole text, and "on" stays unset, so the
            // option is rejected.
            const qsizetype eq = value.indexOf(QLatin1Char('='));
            const QString key = value.left(eq);
            const std::optional<bool> on = eq < 0 ? std::nullopt : parseYesNo(value.mid(eq + 1));
            // Only keys from notificationSwitches() are accepted. The accepted-but-unused keys
            // cannot be set this way.
            const bool known = std::any_of(notificationSwitches().begin(), notificationSwitches().end(),
                [&](const NotificationSwitch& s) { return key == QLatin1String(s.key); });
            if (!known || !on)
                return usageError(QStringLiteral(
                    "--notify takes KEY=yes or KEY=no with a KEY from the list in corvanectl --help, not \"%1\"")
                                      .arg(value));
            // Kept in order and applied in order later, so when a key is repeated the last value
            // wins.
            o->notify.append({key, *on});
        } else if (flag("--report")) {
            if (value != QLatin1String("off") && value != QLatin1String("daily") && value != QLatin1String("weekly"))
                return usageError(QStringLiteral("--report takes off, daily or weekly"));
            o->report = value;
        } else if (flag("--report-day")) {
            if (!(o->reportDay = number(1, 7)))
                return usageError(QStringLiteral("--report-day takes 1 (Sunday) to 7 (Saturday)"));
        } else if (flag("--report-time")) {
            // Accepts one or two hour digits and exactly two minute digits, from 0:00 to 23:59.
            static const QRegularExpression hhmm(QStringLiteral("^([01]?\\d|2[0-3]):([0-5]\\d)$"));
            const QRegularExpressionMatch m = hhmm.match(value);
            if (!m.hasMatch())
                return usageError(QStringLiteral("--report-time takes HH:MM, not \"%1\"").arg(value));
            // Stored as seconds after midnight. "8:05" gives 8 * 3600 + 5 * 60 = 29100.
            o->reportTime = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60;
        } else {
            return usageError(QStringLiteral("unknown option %1 for configure-email").arg(option));
        }
    }
    return 0;
}

// Writes the settings as root's file: through a temporary file in the same folder that gets its
// owner and mode before any byte is written, then renamed over the old one.
int writeSettings(const QString& path, const QVariantMap& settings, QString* ownerText)
{
    const QFileInfo info(path);
    // The folder must exist. Only the file itself is created here.
    if (int rc = requireExistingPath(info.absolutePath(), QStringLiteral("the settings folder")))
        return rc;
    // Refuses a symbolic link at the path, so the rename never replaces a link and the write never
    // goes through one.
    if (info.isSymLink())
        return fail(kExitRefused, QStringLiteral("%1 is a symbolic link; remove it first").arg(path));
    QString error;
    const QByteArray xml = PropertyList::toXml(settings, &error);
    // An empty result means the dictionary could not be turned into XML, and nothing has touched
    // the disk yet.
    if (xml.isEmpty())
        return fail(kExitFailed, QStringLiteral("cannot write the settings: %1").arg(error));

    // The desktop users' agents (members of the group corvane) read the file too.
    const struct group* group = ::getgrnam("corvane");
    // Without the group, the file falls back to group root (gid 0) with mode 0600.
    const gid_t gid = group ? group->gr_gid : 0;
    // 0640 lets the group read the file. The owner text then reads "root:corvane 0640", because
    // base 8 gives "640" and the padding adds the leading zero.
    const mode_t mode = group ? 0640 : 0600;
    *ownerText = QStringLiteral("root:%1 %2")
                     .arg(group ? QStringLiteral("corvane") : QStringLiteral("root"),
                         QString::number(mode, 8).rightJustified(4, QLatin1Char('0')));

    // QSaveFile writes to a temporary file in the same folder and renames it over the path on
    // commit(). Until then the old file stays in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(kExitRefused, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // Owner and mode are set on the temporary file's handle before the write, so the contents
    // never sit in a file with other permissions. cancelWriting() discards the temporary file on
    // failure.
    if (::fchmod(file.handle(), mode) != 0 || ::fchown(file.handle(), 0, gid) != 0) {
        file.cancelWriting();
        return fail(kExitRefused,
            QStringLiteral("cannot give %1 its owner and mode: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // A short write or a failed commit leaves the old file unchanged.
    if (file.write(xml) != xml.size() || !file.commit())
        return fail(kExitFailed, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return 0;
}

} // namespace

// Each entry holds the key in the notification dictionary, its default, and the meaning shown in
// the help and the questions. The order here is the order of the help and the questions.
const std::vector<NotificationSwitch>& notificationSwitches()
{
    static const std::vector<NotificationSwitch> switches = {
        {"DiskAndVolumeErrors", true, "I/O errors of disks and volumes, a disk hung on a read or write"},
        {"DiskFails", true, "a disk of a RAID volume failed, disks ejected without warning"},
        {"NotifyOnFailedSMART_Test", true,
            "a disk failed its SMART check, an NVMe critical warning (also needed by the next two)"},
        {"NotifyOnPredictedDiskFailureUsingSMART", true, "a disk predicts its own failure"},
        {"NotifyOnSSD_WhichExceedsWriteLimit", true, "an SSD is near or past its rated write endurance"},
        {"EmailOnSMARTExcessPowerOnHours", true, "a disk ran more hours than it is made for"},
        {"RebuildStartStop", true, "a mirror rebuild started or ended"},
        {"RebuildsFails", true, "a mirror rebuild failed"},
        {"MirrorVolumeMissingDisk", true, "a mirror volume is missing a disk"},
        {"RAID_VolumeMissingDisk", true, "a RAID volume is missing a disk"},
        {"MacReboots", true, "the computer restarted (one e-mail per start)"},
        {"EmailOnVerificationComplete", false, "a disk verify finished"},
        {"EmailOnVerificationFailed", true, "a disk verify found errors"},
        {"EmailOnCertificationComplete", false, "a disk certify finished"},
        {"EmailOnCertificationFailed", true, "a disk certify found errors"},
        {"EmailOnValidationComplete", false, "a volume validation finished"},
        {"EmailOnValidationFailed", true, "a volume validation found errors"},
    };
    return switches;
}

// These keys are not offered as --notify keys. configureEmail only fills them in with 0 or false
// when the dictionary lacks them.
const QStringList& acceptedButUnusedNotificationKeys()
{
    static const QStringList keys = {
        QStringLiteral("AlmostFullVolume"),
        QStringLiteral("VolumeFullCheckPeriod"),
        QStringLiteral("VolumeFullThreshold"),
        QStringLiteral("HighNetworkTraffic"),
        QStringLiteral("HighNetworkTrafficCheckPeriod"),
        QStringLiteral("HighNetworkTrafficThreshold"),
        QStringLiteral("HighCPU_Load"),
        QStringLiteral("HighCPU_LoadCheckPeriod"),
        QStringLiteral("HighCPU_LoadThreshold"),
    };
    return keys;
}

// Returns nullopt only when input ends before any byte. A bare Enter returns an empty array, which
// callers treat as no answer.
std::optional<QByteArray> readSecretLine(const char* prompt)
{
    // The prompt and the echo change apply only when standard input is a terminal. Piped input is
    // read as it is, with no prompt.
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    bool quiet = false;
    if (terminal) {
        if (prompt) {
            std::fputs(prompt, stderr);
            std::fflush(stderr);
        }
        // When the terminal settings cannot be read or changed, the line is still read, just with
        // echo on. The saved settings are restored only if the change succeeded.
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios noEcho = saved;
            noEcho.c_lflag &= tcflag_t(~ECHO);
            quiet = ::tcsetattr(STDIN_FILENO, TCSANOW, &noEcho) == 0;
        }
    }
    QByteArray line;
    bool any = false;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        any = true;
        if (c == '\n')
            break;
        line.append(char(c));
    }
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // Prints the newline that the hidden Enter did not echo, so the next output starts on its own
    // line.
    if (terminal)
        std::fputs("\n", stderr);
    // Drops a CR left by a DOS line end. The LF itself never enters the line.
    if (line.endsWith('\r'))
        line.chop(1);
    if (!any)
        return std::nullopt;
    return line;
}

// The help row text for configure-email, with line breaks where the help lines end. It names the
// file and folder that configureEmail writes.
QString configureEmailDescription()
{
    return QStringLiteral("write the e-mail settings (root's %1 in\n"
                          "%2) and hand them to the running agent\n"
                          "(as root: the system bus's, unless CORVANE_BUS=session);\n"
                          "run as root. Starts from the settings already there; on a\n"
                          "terminal asks for every value not given (Enter keeps the\n"
                          "value in brackets), the password without echo.")
        .arg(QLatin1String(kSettingsFile), Paths::applicationSupportFolder());
}

// The options block printed after the help rows, already laid out in columns. The --notify part is
// generated from notificationSwitches(), so the listed keys and defaults always match the table.
QString configureEmailOptionsHelp()
{
    QString text = QStringLiteral(
        "      --from ADDRESS           sender's e-mail address (required)\n"
        "      --from-name NAME         sender's name\n"
        "      --to ADDRESSEE[,...]     addressees, \"Name <address>\" or address; replaces the list\n"
        "                               (required; repeat for more)\n"
        "      --location TEXT          where the computer stands, shown in the e-mails\n"
        "      --server HOST            primary SMTP server (required)\n"
        "      --port N                 its port (default 25 normal, 465 SSL, 587 TLS)\n"
        "      --security TYPE          normal, SSL (TLS from the start) or TLS (STARTTLS; default)\n"
        "      --auth METHOD            none, PLAIN, LOGIN or CRAM-MD5 (default none, PLAIN with --user)\n"
        "      --user NAME              user name for the login\n"
        "      --password-file FILE     read the password from the first line of FILE (- standard\n"
        "                               input); it is stored scrambled, never as text\n"
        "      --ca-file FILE           PEM file of CA certificates trusted for this server\n"
        "      --secondary-server HOST, --secondary-port, --secondary-security, --secondary-auth,\n"
        "      --secondary-user, --secondary-password-file, --secondary-ca-file\n"
        "                               the secondary server, used when the primary fails\n"
        "      --no-secondary           remove the secondary server\n"
        "      --enable, --disable      turn all e-mail on (default) or off\n"
        "      --smtp-log yes|no        write the SMTP dialogue to Corvane_Email.log (default no)\n"
        "      --notify KEY=yes|no      mail this event or not; the keys and their defaults:\n");
    for (const NotificationSwitch& s : notificationSwitches())
        text += QStringLiteral("          %1 %2\n            %3\n")
                    .arg(QString::fromLatin1(s.key).leftJustified(38),
                        s.defaultValue ? QStringLiteral("yes") : QStringLiteral("no"), QString::fromLatin1(s.meaning));
    text += QStringLiteral("      --report off|daily|weekly  the periodic activity report e-mail (default off)\n"
                           "      --report-day N           its weekday, 1 Sunday to 7 Saturday (default 2)\n"
                           "      --report-time HH:MM      its time of day (default 08:00)\n"
                           "      --no-push                only write the file\n"
                           "      --test                   then send the test e-mail through the primary server\n"
                           "      --no-prompt              ask nothing, even on a terminal\n");
    return text;
}

int configureEmail(const QStringList& args, const ConfigureEmailAgent& agent)
{
    Options o;
    // Parsing comes before the root check, so a usage error is reported even when the user is not
    // root.
    if (int rc = parseOptions(args, &o))
        return rc;
    if (::geteuid() != 0)
        return fail(kExitRefused,
            QStringLiteral("configure-email must run as root: the agent uses the e-mail settings only "
                           "from root's file (try sudo corvanectl configure-email)"));

    const QString path = Paths::applicationSupportFile(QLatin1String(kSettingsFile));
    QVariantMap settings;
    // A missing file starts from an empty dictionary. A file that exists must parse as a
    // dictionary, or nothing is changed.
    if (QFileInfo::exists(path)) {
        QString error;
        const std::optional<QVariant> found = PropertyList::read(path, &error);
        if (!found || found->typeId() != QMetaType::QVariantMap)
            return fail(kExitFailed,
                QStringLiteral("%1 is not a settings dictionary (%2); move it away to start afresh")
                    .arg(path, found ? QStringLiteral("another type") : error));
        settings = found->toMap();
    }
    // Questions are asked only when prompting is allowed and both standard input and standard
    // error are terminals. A pipe on either side gives a run driven by options alone.
    Questions questions(o.prompt && ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO));
    if (questions.enabled())
        std::fprintf(
            stderr, "E-mail settings in %s (Enter keeps the value in brackets)\n", path.toLocal8Bit().constData());

    // Option, then question (offering the current value), then an empty string if still unset, so
    // each of these keys is always written.
    auto setText = [&](const char* key, const std::optional<QString>& value, const char* question) {
        if (value)
            settings.insert(QLatin1String(key), *value);
        if (questions.enabled())
            settings.insert(QLatin1String(key),
                questions.ask(QLatin1String(question), settings.value(QLatin1String(key)).toString()));
        if (!settings.contains(QLatin1String(key)))
            settings.insert(QLatin1String(key), QString());
    };
    setText("SendersEmailAddress", o.from, "Sender's e-mail address");
    setText("SendersFullName", o.fromName, "Sender's name");

    QStringList addressees = o.to;
    // Without --to, the stored list is the starting point. With questions on, the list offered is
    // the given one, or else the stored one, joined by ", ".
    if (addressees.isEmpty() || questions.enabled()) {
        QStringList current;
        for (const QVariant& a : settings.value(QStringLiteral("AddresseesArray")).toList())
            current << addresseeText(a.toMap());
        if (addressees.isEmpty())
            addressees = current;
        if (questions.enabled())
            addressees =
                questions.ask(QStringLiteral("Addressees (comma between them)"), addressees.join(QStringLiteral(", ")))
                    .split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    QVariantList addresseeList;
    // Every entry must parse. One bad addressee rejects the whole run before anything is written.
    for (const QString& text : addressees) {
        const std::optional<QVariantMap> addressee = parseAddressee(text);
        if (!addressee)
            return usageError(QStringLiteral("\"%1\" is not an e-mail address").arg(text.trimmed()));
        addresseeList << *addressee;
    }
    settings.insert(QStringLiteral("AddresseesArray"), addresseeList);
    setText("MachinePhysicalLocation", o.location, "Where this computer stands (shown in the e-mails)");

    // Read once and shared by both servers. A failure is reported only when a password actually
    // needs scrambling.
    std::optional<PasswordScramblingKey> key;
    QString keyError;
    key = ReadPasswordScramblingKey(&keyError);

    QVariantMap primary = settings.value(QStringLiteral("PrimarySMTPServer")).toMap();
    if (int rc = applyServer(&primary, o.primary, QStringLiteral("Primary"), questions, key, keyError))
        return rc;
    settings.insert(QStringLiteral("PrimarySMTPServer"), primary);

    // A secondary server is kept when the file has one or --secondary-server names one.
    // --no-secondary wins over both and also skips the question.
    bool secondary = settings.contains(QStringLiteral("SecondarySMTPServer")) || o.secondary.host.has_value();
    if (o.noSecondary)
        secondary = false;
    // The question offers the result above as its default.
    if (questions.enabled() && !o.noSecondary)
        secondary = questions.askYesNo(QStringLiteral("Use a secondary server when the primary fails?"), secondary);
    if (secondary) {
        QVariantMap server = settings.value(QStringLiteral("SecondarySMTPServer")).toMap();
        if (int rc = applyServer(&server, o.secondary, QStringLiteral("Secondary"), questions, key, keyError))
            return rc;
        settings.insert(QStringLiteral("SecondarySMTPServer"), server);
    } else {
        settings.remove(QStringLiteral("SecondarySMTPServer"));
    }

    // A new file gets e-mail turned on and SMTP logging off. An existing value is kept unless an
    // option overrides it.
    if (o.enabled)
        settings.insert(QStringLiteral("EmailNotificationEnabled"), *o.enabled);
    else if (!settings.contains(QStringLiteral("EmailNotificationEnabled")))
        settings.insert(QStringLiteral("EmailNotificationEnabled"), true);
    if (questions.enabled())
        settings.insert(QStringLiteral("EmailNotificationEnabled"),
            questions.askYesNo(QStringLiteral("Send e-mail notifications?"),
                settings.value(QStringLiteral("EmailNotificationEnabled")).toBool()));
    if (o.smtpLog)
        settings.insert(QStringLiteral("SMTP_LoggingEnabled"), *o.smtpLog);
    else if (!settings.contains(QStringLiteral("SMTP_LoggingEnabled")))
        settings.insert(QStringLiteral("SMTP_LoggingEnabled"), false);

    // Every switch is written, so none is false only because it was left out.
    QVariantMap notify = settings.value(QLatin1String(kNotificationSettings)).toMap();
    // Order: defaults fill only missing switches, then --notify options override them, then the
    // questions may change any switch, each starting from the value built so far.
    for (const NotificationSwitch& s : notificationSwitches()) {
        if (!notify.contains(QLatin1String(s.key)))
            notify.insert(QLatin1String(s.key), s.defaultValue);
    }
    for (const auto& [k, on] : o.notify)
        notify.insert(k, on);
    if (questions.enabled() && questions.askYesNo(QStringLiteral("Change which events are mailed?"), false)) {
        for (const NotificationSwitch& s : notificationSwitches())
            notify.insert(QLatin1String(s.key),
                questions.askYesNo(QStringLiteral("  %1 (%2)").arg(QLatin1String(s.meaning), QLatin1String(s.key)),
                    notify.value(QLatin1String(s.key)).toBool()));
    }
    // Missing keys ending in "Period" or "Threshold" get the number 0, and the others get false.
    // Values already present are not touched.
    for (const QString& unused : acceptedButUnusedNotificationKeys()) {
        if (!notify.contains(unused))
            notify.insert(unused,
                unused.endsWith(QLatin1String("Period")) || unused.endsWith(QLatin1String("Threshold"))
                    ? QVariant(0)
                    : QVariant(false));
    }
    // "daily" and "weekly" turn the report on and "off" turns it off. Without --report, an
    // existing value is kept and a missing one becomes false.
    if (o.report)
        notify.insert(QStringLiteral("PeriodicActivityReport"), *o.report != QLatin1String("off"));
    else if (!notify.contains(QStringLiteral("PeriodicActivityReport")))
        notify.insert(QStringLiteral("PeriodicActivityReport"), false);
    // "daily" sets 86400 seconds and "weekly" 604800. "--report off" leaves the stored period
    // alone, and a missing period becomes weekly.
    if (o.report && *o.report != QLatin1String("off"))
        notify.insert(
            QStringLiteral("PeriodicActivityReportPeriod"), *o.report == QLatin1String("daily") ? 86400 : 604800);
    else if (!notify.contains(QStringLiteral("PeriodicActivityReportPeriod")))
        notify.insert(QStringLiteral("PeriodicActivityReportPeriod"), 604800);
    // Given options always replace the start day and time. Missing keys get weekday 2 and 8 * 3600
    // = 28800 seconds (08:00).
    if (o.reportDay || !notify.contains(QStringLiteral("PeriodicActivityReportStartDay")))
        notify.insert(QStringLiteral("PeriodicActivityReportStartDay"), o.reportDay.value_or(2));
    if (o.reportTime || !notify.contains(QStringLiteral("PeriodicActivityReportStartTime")))
        notify.insert(QStringLiteral("PeriodicActivityReportStartTime"), o.reportTime.value_or(8 * 3600));
    settings.insert(QLatin1String(kNotificationSettings), notify);

    // The checks run on the finished dictionary, so a value from any source, whether file, option
    // or answer, can make the run fail, and then nothing is written.
    const QStringList found = problems(settings);
    if (!found.isEmpty())
        return usageError(
            QStringLiteral("the e-mail settings are not complete: %1").arg(found.join(QStringLiteral("; "))));

    QString owner;
    if (int rc = writeSettings(path, settings, &owner))
        return rc;
    out() << "Wrote " << path << " (" << owner << ")." << Qt::endl;

    // --test pushes even with --no-push, so the test mail uses the settings just written.
    if (o.push || o.test) {
        // The file is already written at this point. Without an agent, a plain push is still a
        // success, but --test fails, because no agent is there to send the mail.
        if (!agent.agentRunning()) {
            if (o.test)
                return fail(kExitAgentUnreachable,
                    QStringLiteral("no Corvane Monitor agent runs on the %1 to send the test e-mail; "
                                   "it reads the new settings when it starts")
                        .arg(agent.busName));
            out() << "No agent runs on the " << agent.busName << "; it reads the settings when it starts." << Qt::endl;
            return kExitOK;
        }
        // A push failure returns the handler's status and skips the test mail.
        if (int rc = agent.push(settings))
            return rc;
        out() << "The agent on the " << agent.busName << " took the new settings." << Qt::endl;
    }
    if (o.test)
        return agent.sendTestEmail();
    return kExitOK;
}

} // namespace Ctl
