// How replies and disconnects turn into connection errors, and the lines written for them.
#include "MailPeers.h"
#include "notify/SMTP_Connection.h"

#include <gtest/gtest.h>

namespace {

// Builds a connection with a server dictionary of name, port, connection type and authentication
// method, and an empty message. The reply and provider tests pass no office, while the error-line
// tests pass the fixture's post office so that lines written by the connection reach its log.
std::shared_ptr<SMTP_Connection> connectionFor(const QString& serverName, const char* type = "normal",
    const char* auth = "none", int port = 25, PostOffice* office = nullptr)
{
    // The keys are the Latin-1 constants turned into QString, and the port is stored as an int in
    // the QVariantMap.
    QVariantMap server{{QString::fromLatin1(kOutgoingServerName), serverName},
        {QString::fromLatin1(kOutgoingServerPort), port},
        {QString::fromLatin1(kOutgoingServerConnectionType), QString::fromLatin1(type)},
        {QString::fromLatin1(kOutgoingServerAuthenticationMethod), QString::fromLatin1(auth)}};
    // The same factory also accepts std::nullopt in place of the server dictionary, as the
    // provider test does at its end.
    return SMTP_Connection::create(office, server, QVariantMap());
}

} // namespace

// The cases fix how a reply is cut. The code is the number before the first blank or hyphen, and
// it is 0 when that part is empty or not numeric. The enhanced code is the next blank-delimited
// word, whatever it holds. The description is everything after that, including later lines and
// line endings. Example: "  354 go" gives code 0, an empty enhanced code and description "354 go",
// because the leading blank ends an empty code and the second blank ends an empty enhanced code.
TEST(SMTP_Reply, SplitsCodeEnhancedCodeAndDescription)
{
    struct Case {
        const char* text;
        int code;
        const char* enhanced;
        const char* description;
    } cases[] = {
        {"250-first line\r\n250 second\r\n", 250, "first", "line\r\n250 second\r\n"},
        {"534-5.7.14 <https://x> Please log in\r\n", 534, "5.7.14", "<https://x> Please log in\r\n"},
        {"535 5.7.8 Username and Password not accepted", 535, "5.7.8", "Username and Password not accepted"},
        {"220", 220, "", ""},
        {"  354 go", 0, "", "354 go"}, // the first blank is the separator
        {"221 ", 221, "", ""},
        {"abc def", 0, "def", ""},
    };
    for (const Case& c : cases) {
        int code = -1;
        QString enhanced, description;
        // Every case here returns true, even "abc def" and a bare "220". The empty string below is
        // the only false case.
        EXPECT_TRUE(SplitSMTP_Reply(QString::fromLatin1(c.text), &code, &enhanced, &description)) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(enhanced, QString::fromLatin1(c.enhanced)) << c.text;
        EXPECT_EQ(description, QString::fromLatin1(c.description)) << c.text;
    }
    int code = 7;
    // Null out-pointers for the enhanced code and description are accepted. The code is reset to 0
    // on an empty reply, not left at 7.
    EXPECT_FALSE(SplitSMTP_Reply(QString(), &code, nullptr, nullptr));
    EXPECT_EQ(code, 0);
}

// The error number depends on both the reply and the provider found from the server name. Replies
// 250, 220 and 354 leave it 0. For an unmatched server, 421, 535 and 534 give 8 and 550 gives 9.
// The numbers 10 to 13 appear only when provider and reply match together: by enhanced code, or
// for one provider by the "#MBR" tag in the text. Any other refusal from a known provider stays at
// the generic 8.
TEST(SMTP_Reply, RepliesSetConnectionErrorsByProvider)
{
    struct Case {
        const char* server;
        const char* reply;
        int error;
    } cases[] = {
        {"mail.example.net", "250-first line\r\n250 AUTH PLAIN\r\n", 0},
        {"mail.example.net", "220 ready", 0},
        {"mail.example.net", "354 go ahead", 0},
        {"mail.example.net", "421 busy", 8},
        {"mail.example.net", "550 5.1.1 no such user", 9},
        {"mail.example.net", "535 5.7.8 bad", 8},
        {"mail.example.net", "534-5.7.14 log in", 8},
        {"smtp.gmail.com", "535 5.7.8 Username and Password not accepted", 8},
        {"smtp.gmail.com", "534-5.7.14 <https://accounts> Please log in", 11},
        {"smtp.gmail.com", "534-5.7.9 Application-specific password required", 13},
        {"smtp.gmail.com", "535 5.7.1 other", 8},
        {"smtp.mail.me.com", "535 5.7.8 Error: authentication failed", 12},
        {"smtp.mail.me.com", "535 5.7.0 other", 8},
        {"smtp.mail.me.com", "534 5.7.14 x", 8},
        {"smtp-mail.outlook.com", "535 5.0.0 Authentication Failed", 12},
        {"smtp-mail.outlook.com", "535 5.7.3 x", 8},
        {"smtp.mail.yahoo.com", "535 5.7.0 (#MBR1240) Please use an app password", 13},
        {"smtp.mail.yahoo.com", "535 5.7.0 (#MBR1212) Incorrect username or password", 10},
        {"smtp.mail.yahoo.com", "535 5.7.0 (#AP401) other", 8},
        // The domain must end the name at a label boundary.
        {"smtp.acme.com", "535 5.7.8 x", 8},
    };
    for (const Case& c : cases) {
        auto connection = connectionFor(QString::fromLatin1(c.server));
        // Every case puts the connection in kAuthenticated, so only the reply text and the
        // provider vary between cases.
        connection->setServerResponseForTesting(SMTP_State::kAuthenticated, QString::fromLatin1(c.reply));
        connection->convertResponseStringToNumberAndError();
        EXPECT_EQ(connection->error(), c.error) << c.server << ": " << c.reply;
    }
}

// Matching is case-sensitive: the upper-case form of a known name falls back to kProviderOther. A
// connection made with no server dictionary also gives kProviderOther.
TEST(SMTP_Reply, ProviderComesFromTheEndOfTheServerName)
{
    EXPECT_EQ(
        connectionFor(QStringLiteral("smtp.gmail.com"))->getServiceProviderFromServerDictionary(), kProviderGoogle);
    EXPECT_EQ(
        connectionFor(QStringLiteral("smtp.mail.me.com"))->getServiceProviderFromServerDictionary(), kProviderApple);
    EXPECT_EQ(
        connectionFor(QStringLiteral("smtp.mail.yahoo.com"))->getServiceProviderFromServerDictionary(), kProviderYahoo);
    EXPECT_EQ(connectionFor(QStringLiteral("smtp-mail.outlook.com"))->getServiceProviderFromServerDictionary(),
        kProviderMicrosoft);
    EXPECT_EQ(
        connectionFor(QStringLiteral("SMTP.GMAIL.COM"))->getServiceProviderFromServerDictionary(), kProviderOther);
    EXPECT_EQ(
        SMTP_Connection::create(nullptr, std::nullopt, {})->getServiceProviderFromServerDictionary(), kProviderOther);
}

// Uses a real CVPostOffice whose log is a RecordingLog, so the error lines a connection writes
// through the office can be read back.
class SMTP_ErrorLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        fLog = std::make_shared<RecordingLog>();
        // Each test case below swaps in a fresh log, so errorLines() only ever holds the output of
        // the current case.
        fOffice.setLogPtr(fLog);
    }
    CVPostOffice fOffice;
    std::shared_ptr<RecordingLog> fLog;
};

// handleDisconnectionError picks the connection error and at most one error line. It goes by the
// socket error, the state at disconnection, the connection type, the auth method and the port. A
// timeout while connecting on port 465 gives 4 and a "not responding" line; only the SSL type adds
// the implicit-SSL advice. Port 25 gives 3 and "Unable to contact". At kMoreOfAuthenticationReply,
// a LOGIN method turns the timeout's 3 into 8. A default SocketError in kDisconnect gives 0 and no
// line.
TEST_F(SMTP_ErrorLines, DisconnectsMapByStageAndWriteTheirLine)
{
    // Two socket errors are shared across cases. A third, in the NSPOSIXErrorDomain with number
    // 104, shows that the socket error's number is echoed in the generic line.
    const SocketError readTimeout =
        SocketError::socketError(GCDAsyncSocketReadTimeoutError, QStringLiteral("Read operation timed out"));
    const SocketError closed = SocketError::socketError(GCDAsyncSocketClosedError, QStringLiteral("closed"));
    struct Case {
        const char* type;
        const char* auth;
        int port;
        SMTP_State state;
        SocketError error;
        int connectionError;
        const char* line; // empty: no line
    } cases[] = {
        {"SSL", "none", 465, SMTP_State::kConnect, readTimeout, 4,
            "The SMTP server at the address \"mx.example.net\" on port 465 is not responding.\nOften, this is "
            "indicative of the mail provider "
            "using implicit SSL, which we do not support.\n\nRetrying with port 587, which is the usual port for "
            "explicit SSL may resolve "
            "the issue.\nOtherwise, ask your mail provider what port you should use instead."},
        {"normal", "none", 465, SMTP_State::kConnect, readTimeout, 4, "is not responding"},
        {"normal", "none", 25, SMTP_State::kConnect, readTimeout, 3,
            "Unable to contact the SMTP server at the address \"mx.example.net\" on port 25."},
        {"TLS", "none", 587, SMTP_State::kMoreOfEHLOReply, readTimeout, 7,
            "There was an unexpected error while sending an email to the SMTP server (mx.example.net).  The error "
            "number is: 4."},
        {"normal", "none", 25, SMTP_State::kReplyToHELO, readTimeout, 3, "The error number is: 4."},
        {"normal", "LOGIN", 25, SMTP_State::kMoreOfAuthenticationReply, readTimeout, 8, "The error number is: 4."},
        {"normal", "none", 25, SMTP_State::kMoreOfAuthenticationReply, readTimeout, 3, "The error number is: 4."},
        {"TLS", "none", 587, SMTP_State::kSendSecureEHLO, closed, 5,
            "Unable to establish a secure connection with the SMTP server (mx.example.net)."},
        {"normal", "PLAIN", 25, SMTP_State::kAuthenticated, closed, 5,
            "The username or password you have entered for this SMTP server (mx.example.net) is invalid."},
        {"normal", "none", 25, SMTP_State::kSendRecipient, SocketError{QStringLiteral("NSPOSIXErrorDomain"), 104, {}},
            3, "The error number is: 104."},
        {"normal", "none", 25, SMTP_State::kDisconnect, SocketError{}, 0, ""},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_shared<RecordingLog>();
        fOffice.setLogPtr(fresh);
        auto connection = connectionFor(QStringLiteral("mx.example.net"), c.type, c.auth, c.port, &fOffice);
        // An empty server response leaves only the state, type, auth and port to steer the
        // mapping.
        connection->setServerResponseForTesting(c.state, QString());
        connection->handleDisconnectionError(c.error);
        EXPECT_EQ(connection->error(), c.connectionError) << int(c.state) << " " << c.type;
        const QStringList lines = fresh->errorLines();
        // An empty expected line means no error line may be written. Otherwise there must be
        // exactly one, matched by substring so that short fragments suffice.
        if (!*c.line) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'|').toStdString();
        } else {
            ASSERT_EQ(lines.size(), 1) << int(c.state);
            EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.line))) << lines[0].toStdString();
        }
    }
}

// The four provider and reply pairs are the ones that yield 10, 11, 12 and 13 in the mapping test.
// Each must produce its own full FAQ line.
TEST_F(SMTP_ErrorLines, LoginRefusalsNameTheFAQ)
{
    struct Case {
        const char* server;
        const char* reply;
        const char* line;
    } cases[] = {
        {"smtp.mail.yahoo.com", "535 5.7.0 (#MBR1212) x",
            "Unable to log into the SMTP server (smtp.mail.yahoo.com).  This could be due to an invalid username or "
            "password.  Your email "
            "account may also have OAuth enabled which prevents Corvane from using this email account.  For  "
            "information about disabling "
            "OAuth, please see the FAQ at:\nhttps://www.corvane.com/pages/support/faq/faq_email_issues.html"},
        {"smtp.gmail.com", "534-5.7.14 x",
            "Unable to log into the SMTP server (smtp.gmail.com).  Your email account has OAuth enabled which prevents "
            "Corvane from using "
            "this email account.  For information about disabling OAuth, please see the FAQ "
            "at:\nhttps://www.corvane.com/pages/support/faq/faq_email_issues.html"},
        {"smtp.mail.me.com", "535 5.7.8 x",
            "Unable to log into the SMTP server (smtp.mail.me.com).  This could be due to an invalid username or "
            "password.  Your email "
            "account may also have 2 factor authentication enabled.  2 factor authentication requires that you create "
            "a special password "
            "for this application.  For information about creating a special password, please see the FAQ at:\n"
            "https://www.corvane.com/pages/support/faq/faq_email_issues.html"},
        {"smtp.mail.yahoo.com", "535 5.7.0 (#MBR1240) x",
            "Unable to log into the SMTP server (smtp.mail.yahoo.com).  Your email account has 2 factor authentication "
            " enabled.  2 factor "
            "authentication requires that you create a special password for this application.  For information about "
            "creating a special "
            "password, please see the FAQ at:\nhttps://www.corvane.com/pages/support/faq/faq_email_issues.html"},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_shared<RecordingLog>();
        fOffice.setLogPtr(fresh);
        // TLS, PLAIN and port 587 are the same for every case, so only the server name and the
        // reply vary.
        auto connection = connectionFor(QString::fromLatin1(c.server), "TLS", "PLAIN", 587, &fOffice);
        connection->setServerResponseForTesting(SMTP_State::kAuthenticated, QString::fromLatin1(c.reply));
        connection->convertResponseStringToNumberAndError();
        // The socket error is always 535, yet the lines differ per case. The text follows the
        // connection error set by the parse just before.
        connection->writeErrorToLog(SocketError{QStringLiteral("SMTP Response"), 535, {}});
        ASSERT_EQ(fresh->errorLines().size(), 1);
        // The comparison is exact, so the doubled spaces in the expected strings are part of the
        // required text.
        EXPECT_EQ(fresh->errorLines()[0], QString::fromLatin1(c.line));
    }
}
