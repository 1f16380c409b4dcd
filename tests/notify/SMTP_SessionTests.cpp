// Whole sessions of one connection in memory: the commands it writes, every (state, error) it
// reports to its post office, and the outcome. The state numbers are what the test-e-mail progress
// is computed from, so a session that reaches the same place by other numbers is a fault.
#include "notify/PostOffice.h"
#include "notify/SMTP_Connection.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Keeps what the connection reports instead of queueing anything.
class ReportingOffice : public PostOffice {
public:
    // Each report is kept in arrival order as a (state, error) pair. The session test compares the
    // whole sequence as one string.
    void handleStateChange(int state, int error) override { states.emplace_back(state, error); }
    void handleMessageSent(bool sent) override { outcomes.push_back(sent); }
    // Only client-side lines written outside the message content are kept. The credential test
    // therefore sees commands and status lines but no body text.
    void writeSMTP_StringToLog(const QString& text, bool fromServer) override
    {
        if (!fromServer && !inContent)
            clientLines << text;
    }
    void writeStringToLog(const QString& text, bool isError) override
    {
        if (isError)
            errorLines << text;
    }

    std::vector<std::pair<int, int>> states;
    std::vector<bool> outcomes;
    QStringList clientLines;
    QStringList errorLines;
    // run sets this only for the step taken while the connection is in kSendData, and clears it
    // after every step.
    bool inContent = false;
};

// Joins the pairs with no separator, e.g. {(2,0),(15,9)} becomes "(2,0)(15,9)", the form of the
// expected strings.
QString describe(const std::vector<std::pair<int, int>>& states)
{
    QString text;
    for (const auto& [state, error] : states)
        text += QStringLiteral("(%1,%2)").arg(state).arg(error);
    return text;
}

// The command lines written, with the message content (From: up to the end-of-data mark) as one
// "<content>" entry.
QStringList commandLines(const QByteArray& written)
{
    QStringList lines;
    bool inContent = false;
    // Splits at LF and drops a trailing CR. Empty pieces, such as the one after the final CRLF,
    // are skipped.
    for (const QByteArray& line : written.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line.chopped(line.endsWith('\r') ? 1 : 0));
        // Content starts at the first "From: " line seen outside content and ends at a line
        // holding only ".". That dot line is dropped too, so DATA is followed by "<content>" and
        // then QUIT.
        if (!inContent && text.startsWith(QLatin1String("From: "))) {
            inContent = true;
            lines << QStringLiteral("<content>");
        } else if (inContent && text == QLatin1String(".")) {
            inContent = false;
        } else if (!inContent) {
            lines << text;
        }
    }
    return lines;
}

struct Session {
    std::vector<std::pair<int, int>> states;
    QStringList commands;
    std::vector<bool> outcomes;
    QStringList clientLines;
    QStringList errorLines;
};

// Hands the replies over one by one as the connection waits; a TLS request is secured at once;
// when the replies run out the connection is cancelled.
Session run(const QVariantMap& server, const QList<QByteArray>& replies)
{
    // The message has two addressees, one without a name, so a full session writes two RCPT TO
    // commands.
    ReportingOffice office;
    const QVariantMap message{{QString::fromLatin1(kOutgoingMessageSubject), QStringLiteral("Disk = failed?")},
        {QString::fromLatin1(kOutgoingMessageBody), QStringLiteral("\r\n<html>ok</html>")},
        {QString::fromLatin1(kOutgoingMessageAddresseeArray),
            QVariantList{QVariantMap{{QString::fromLatin1(kAddresseeName), QStringLiteral("Bob")},
                             {QString::fromLatin1(kAddresseeAddress), QStringLiteral("bob@example.com")}},
                QVariantMap{{QString::fromLatin1(kAddresseeAddress), QStringLiteral("carol@example.com")}}}}};
    auto connection = SMTP_Connection::create(&office, server, message);
    connection->setSendersName(QStringLiteral("Monitor"), QStringLiteral("monitor@example.com"));
    // Commands go to an in-memory buffer instead of a socket, and writtenWithoutSocket() reads
    // them back.
    connection->startWithoutSocketForTesting();
    qsizetype next = 0;
    // The 64-step cap ends a session that never reaches kIdle. The check after the loop then
    // reports it.
    for (int steps = 0; connection->state() != SMTP_State::kIdle && steps < 64; ++steps) {
        office.inContent = connection->state() == SMTP_State::kSendData; // the reply to DATA brings the content
        // A STARTTLS request is answered by socketDidSecure without using up a reply, so the reply
        // lists hold nothing for the handshake. Checking the buffer's end makes sure the command
        // was written before securing.
        if (connection->state() == SMTP_State::kStartTLS && connection->writtenWithoutSocket().endsWith("STARTTLS\r\n"))
            connection->socketDidSecure(nullptr);
        else if (next < replies.size())
            connection->socketDidReadData(nullptr, replies[next++], 0);
        else
            connection->cancel();
        office.inContent = false;
    }
    EXPECT_EQ(connection->state(), SMTP_State::kIdle) << "the session never came to rest";
    // The commands come from the buffer. States, outcomes and logged lines come from the office
    // that received the reports.
    return {office.states, commandLines(connection->writtenWithoutSocket()), office.outcomes, office.clientLines,
        office.errorLines};
}

// Host, port 25, user name and password are fixed, so that only the connection type and auth
// method differ between cases.
QVariantMap server(const char* type, const char* auth)
{
    return {{QString::fromLatin1(kOutgoingServerName), QStringLiteral("mx.example.net")},
        {QString::fromLatin1(kOutgoingServerPort), 25},
        {QString::fromLatin1(kOutgoingServerUsername), QStringLiteral("alice")},
        {QString::fromLatin1(kOutgoingServerPassword), QStringLiteral("s3cret")},
        {QString::fromLatin1(kOutgoingServerConnectionType), QString::fromLatin1(type)},
        {QString::fromLatin1(kOutgoingServerAuthenticationMethod), QString::fromLatin1(auth)}};
}

// Each canned reply ends in CRLF, like a line from a server.
const QByteArray kGreeting = "220 mx.example.net ESMTP\r\n";
const QByteArray kOK = "250 ok\r\n";

} // namespace

// Each case checks three things: the written commands joined by "|", the reported state string,
// and a single handleMessageSent call with the expected result. Example "recipient refused": the
// 550 to the first RCPT is reported as (15,9). The session then goes (20,0)(21,0)(0,0) with no
// second RCPT and no QUIT, and the outcome is false.
TEST(SMTP_Session, CommandsAndReportedStatesFollowTheConversation)
{
    struct Case {
        const char* name;
        const char* type;
        const char* auth;
        QList<QByteArray> replies;
        const char* commands;
        const char* states;
        bool sent;
    } cases[] = {
        {"plain, no login", "normal", "none",
            {kGreeting, "250-mx.example.net\r\n250 SIZE 1000\r\n", kOK, kOK, kOK, "354 go\r\n", kOK, "221 bye\r\n"},
            "EHLO localhost.localnet|MAIL FROM:<monitor@example.com>|RCPT TO:<bob@example.com>|"
            "RCPT TO:<carol@example.com>|DATA|<content>|QUIT",
            "(2,0)(3,0)(7,0)(14,0)(15,0)(15,0)(15,0)(16,0)(17,0)(18,0)(19,0)(20,0)(21,0)(0,0)", true},
        // The first read of the EHLO reply lacks STARTTLS: the client reads on (state 5).
        {"TLS in two reads, LOGIN", "TLS", "LOGIN",
            {kGreeting, "250 mx.example.net\r\n", "250 STARTTLS\r\n", "220 go ahead\r\n",
                "250-mx.example.net\r\n250 AUTH PLAIN LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
                "235 ok\r\n", kOK, kOK, kOK, "354 go\r\n", kOK, "221 bye\r\n"},
            "EHLO localhost.localnet|STARTTLS|EHLO localhost.localnet|AUTH LOGIN|YWxpY2U=|czNjcmV0|"
            "MAIL FROM:<monitor@example.com>|RCPT TO:<bob@example.com>|RCPT TO:<carol@example.com>|DATA|"
            "<content>|QUIT",
            "(2,0)(5,0)(3,0)(6,0)(9,0)(7,0)(10,0)(11,0)(13,0)(14,0)(15,0)(15,0)(15,0)(16,0)(17,0)(18,0)(19,0)"
            "(20,0)(21,0)(0,0)",
            true},
        // A refused EHLO falls back to HELO, whose reply is taken as EHLO's.
        {"HELO fall-back, PLAIN over SSL", "SSL", "PLAIN",
            {kGreeting, "500 what?\r\n", "250-mx.example.net\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n", "220 go ahead\r\n",
                "250 AUTH PLAIN\r\n", "235 ok\r\n", kOK, kOK, kOK, "354 go\r\n", kOK, "221 bye\r\n"},
            "EHLO localhost.localnet|HELO localhost.localnet|STARTTLS|EHLO localhost.localnet|"
            "AUTH PLAIN AGFsaWNlAHMzY3JldA==|MAIL FROM:<monitor@example.com>|RCPT TO:<bob@example.com>|"
            "RCPT TO:<carol@example.com>|DATA|<content>|QUIT",
            "(2,0)(4,8)(4,0)(6,0)(9,0)(7,0)(13,0)(14,0)(15,0)(15,0)(15,0)(16,0)(17,0)(18,0)(19,0)(20,0)(21,0)"
            "(0,0)",
            true},
        {"CRAM-MD5", "normal", "CRAM-MD5",
            {kGreeting, "250 AUTH CRAM-MD5\r\n", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n",
                "235 ok\r\n", kOK, kOK, kOK, "354 go\r\n", kOK, "221 bye\r\n"},
            "EHLO localhost.localnet|AUTH CRAM-MD5|YWxpY2UgZTZjMjRkZWVjMWFhZDI5YzRjNTIzYzEwM2MwMjdjNTY=|"
            "MAIL FROM:<monitor@example.com>|RCPT TO:<bob@example.com>|RCPT TO:<carol@example.com>|DATA|"
            "<content>|QUIT",
            "(2,0)(3,0)(7,0)(12,0)(13,0)(14,0)(15,0)(15,0)(15,0)(16,0)(17,0)(18,0)(19,0)(20,0)(21,0)(0,0)", true},
        // A refused recipient closes the connection without QUIT.
        {"recipient refused", "normal", "none", {kGreeting, kOK, kOK, "550 5.1.1 no such user\r\n"},
            "EHLO localhost.localnet|MAIL FROM:<monitor@example.com>|RCPT TO:<bob@example.com>",
            "(2,0)(3,0)(7,0)(14,0)(15,0)(15,9)(20,0)(21,0)(0,0)", false},
        {"login refused", "normal", "LOGIN",
            {kGreeting, "250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 5.7.8 no\r\n"},
            "EHLO localhost.localnet|AUTH LOGIN|YWxpY2U=|czNjcmV0",
            "(2,0)(3,0)(7,0)(10,0)(11,0)(13,8)(20,0)(21,0)(0,0)", false},
        // The server refuses the QUIT after taking the message: still sent.
        {"QUIT refused after the message", "normal", "none",
            {kGreeting, kOK, kOK, kOK, kOK, "354 go\r\n", kOK, "500 no\r\n"},
            "EHLO localhost.localnet|MAIL FROM:<monitor@example.com>|RCPT TO:<bob@example.com>|"
            "RCPT TO:<carol@example.com>|DATA|<content>|QUIT",
            "(2,0)(3,0)(7,0)(14,0)(15,0)(15,0)(15,0)(16,0)(17,0)(18,0)(19,0)(20,8)(20,0)(21,0)(0,0)", true},
        // The server never lists the mechanism: the client keeps reading until the peer gives up.
        {"mechanism never offered", "normal", "PLAIN", {kGreeting, "250 AUTH LOGIN\r\n"}, "EHLO localhost.localnet",
            "(2,0)(3,0)(8,0)(20,0)(21,0)(0,0)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name given to SCOPED_TRACE is attached to every failure inside this iteration.
        const Session session = run(server(c.type, c.auth), c.replies);
        EXPECT_EQ(session.commands.join(u'|').toStdString(), c.commands);
        EXPECT_EQ(describe(session.states).toStdString(), c.states);
        // Comparing against a one-element vector also requires that the outcome was reported
        // exactly once.
        EXPECT_EQ(session.outcomes, std::vector<bool>{c.sent});
    }
}

// The refused login passes through (13,8) and the closing states, yet only one error line may
// appear. Its wording matches the one handleDisconnectionError writes for a closed PLAIN session.
TEST(SMTP_Session, CredentialsAreHiddenInTheLogAndErrorsAreLoggedOnce)
{
    const Session login = run(server("normal", "LOGIN"),
        {kGreeting, "250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 5.7.8 no\r\n"});
    // In the log, the user name and password sent during AUTH LOGIN are replaced by fixed
    // placeholders.
    EXPECT_EQ(login.clientLines.join(u'|'),
        QStringLiteral("EHLO localhost.localnet|AUTH LOGIN|[user name hidden]|[password hidden]"));
    ASSERT_EQ(login.errorLines.size(), 1);
    EXPECT_EQ(login.errorLines[0],
        QStringLiteral("The username or password you have entered for this SMTP server (mx.example.net) is invalid."));

    // The error lines of this session are not checked; it is run only for its logged client lines.
    const Session plain = run(server("TLS", "PLAIN"),
        {kGreeting, "250 STARTTLS\r\n", "220 go ahead\r\n", "250 AUTH PLAIN\r\n", "535 5.7.8 no\r\n"});
    // With PLAIN the whole AUTH argument becomes "[hidden]". The TLS upgrade also logs two
    // client-side status lines that never appear among the written commands.
    EXPECT_EQ(plain.clientLines.join(u'|'),
        QStringLiteral("EHLO localhost.localnet|STARTTLS|Starting TLS connection.|Secure connection established|"
                       "EHLO localhost.localnet|AUTH PLAIN [hidden]"));
}
