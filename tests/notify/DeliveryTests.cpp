// End-to-end delivery through the post office: aiosmtpd with STARTTLS and AUTH, a scripted peer
// for exact reply sequences, and the post office's fall-back and test progress.
#include "MailPeers.h"
#include "TestSupport.h"
#include "notify/SMTP_Connection.h"
#include "notify/TrustAnchors.h"

#include <QFile>
#include <QSslCertificate>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The body starts with CRLF and holds a non-ASCII character, a line that is a lone dot and a line
// that starts with a dot. Both dot lines need dot-stuffing in SMTP DATA. It also holds a run of
// 2500 'x' characters, longer than the 998-character line limit, so the encoder must wrap it.
const QString kBody = QStringLiteral("\r\n<html><body><p>Disk \u00e9chou\u00e9 = bad</p>\n.\n.hidden line\n") +
    QString(2500, QLatin1Char('x')) + QStringLiteral("</body></html>\r\n");

QString expectedHtml()
{
    // The leading CRLF (two characters) is dropped and the remaining CRLFs become LF, to match the
    // stored HTML with its CRs removed.
    QString html = kBody.mid(2);
    html.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return html;
}

// True when no (state, error) pair is reported twice in a row.
bool noAdjacentRepeats(const std::vector<std::pair<int, int>>& sequence)
{
    for (size_t i = 1; i < sequence.size(); ++i)
        if (sequence[i] == sequence[i - 1])
            return false;
    return true;
}

// Renders a sequence as "(1,0)(2,0)…" for failure messages.
QString describe(const std::vector<std::pair<int, int>>& sequence)
{
    QString text;
    for (const auto& [state, error] : sequence)
        text += QStringLiteral("(%1,%2)").arg(state).arg(error);
    return text;
}

// A port on which nobody listens.
quint16 closedPort()
{
    // The probe binds a free port and closes it on return, so the port usually has no listener
    // when the test connects.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class AiosmtpdDelivery : public PostOfficeFixture {
protected:
    // One SMTP server is shared by the whole suite. SetUp clears its stored messages before each
    // test.
    static void SetUpTestSuite() { gServer = new AiosmtpdServer(true); }
    static void TearDownTestSuite()
    {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override
    {
        PostOfficeFixture::SetUp();
        // A port of 0 means the server did not start.
        ASSERT_NE(gServer->port(), 0);
        gServer->clearMessages();
    }
    static AiosmtpdServer* gServer;
};
AiosmtpdServer* AiosmtpdDelivery::gServer = nullptr;

TEST_F(AiosmtpdDelivery, EveryConnectionTypeAndMechanismDeliversTheMessageIntact)
{
    // Each case lists the exact progress pairs. The two TLS cases share the same pairs, and the
    // SSL case uses different ones, before the tail common to all cases.
    struct Case {
        const char* type;
        const char* auth;
        bool tls;
        std::vector<std::pair<int, int>> progress;
    } cases[] = {
        {"normal", "none", false, {{1, 0}, {2, 0}, {7, 0}, {8, 0}, {9, 0}, {0, 0}}},
        {"normal", "PLAIN", false, {{1, 0}, {2, 0}, {7, 0}, {8, 0}, {9, 0}, {0, 0}}},
        {"TLS", "PLAIN", true, {{1, 0}, {5, 0}, {6, 0}, {2, 0}, {7, 0}, {8, 0}, {9, 0}, {0, 0}}},
        {"SSL", "LOGIN", true, {{1, 0}, {3, 0}, {4, 0}, {2, 0}, {7, 0}, {8, 0}, {9, 0}, {0, 0}}},
        {"TLS", "CRAM-MD5", true, {{1, 0}, {5, 0}, {6, 0}, {2, 0}, {7, 0}, {8, 0}, {9, 0}, {0, 0}}},
    };
    // Completions add up across the loop, so each case waits for one more than before.
    int done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.auth);
        // Stored messages and recorded progress are cleared so each case checks only its own send.
        gServer->clearMessages();
        {
            std::lock_guard lock(fRecordLock);
            fProgress.clear();
        }
        // The true argument sets the primary server, as the fall-back test shows by passing false
        // for the alternate.
        fOffice->setOutgoingServerParameters(
            server(QStringLiteral("localhost"), gServer->port(), c.type, c.auth), true);
        // The subject has leading spaces and a CRLF followed by a Bcc line. The expected Subject
        // has the spaces trimmed and the line break turned into a space, and no Bcc header
        // appears, so no header can be added through the subject.
        fOffice->sendTestMessage(
            kBody, QStringLiteral("  Test \u201cmail\u201d = ok?\r\nBcc: evil@example.com "), addressees(), true);
        ASSERT_TRUE(waitForCompletions(++done));
        ASSERT_TRUE(waitUntil([&] { return gServer->messages().size() == 1; })) << fLog->text().toStdString();
        const QJsonObject stored = gServer->messages().first();
        EXPECT_EQ(stored[QStringLiteral("tls")].toBool(), c.tls);
        // With no authentication the stored mechanism is empty. Otherwise it is the configured
        // name.
        EXPECT_EQ(
            stored[QStringLiteral("mechanism")].toString(), QString::fromLatin1(strcmp(c.auth, "none") ? c.auth : ""));
        EXPECT_EQ(stored[QStringLiteral("mail_from")].toString(), QStringLiteral("monitor@example.com"));
        EXPECT_EQ(stored[QStringLiteral("rcpt_tos")].toArray(),
            QJsonArray({QStringLiteral("bob@example.com"), QStringLiteral("carol@example.com")}));
        const QJsonObject headers = stored[QStringLiteral("headers")].toObject();
        EXPECT_EQ(headers[QStringLiteral("Subject")].toString(),
            QStringLiteral("Test \u201cmail\u201d = ok? Bcc: evil@example.com"));
        EXPECT_FALSE(headers.contains(QStringLiteral("Bcc")));
        EXPECT_EQ(headers[QStringLiteral("From")].toString(), QStringLiteral("Corvane Monitor <monitor@example.com>"));
        EXPECT_EQ(
            headers[QStringLiteral("To")].toString(), QStringLiteral("Bob Admin <bob@example.com>, carol@example.com"));
        EXPECT_EQ(headers[QStringLiteral("MIME-Version")].toString(), QStringLiteral("1.0"));
        EXPECT_EQ(headers[QStringLiteral("Content-Transfer-Encoding")].toString(), QStringLiteral("quoted-printable"));
        EXPECT_TRUE(headers[QStringLiteral("Message-ID")].toString().startsWith(QLatin1Char('<')));
        EXPECT_FALSE(headers[QStringLiteral("Date")].toString().isEmpty());
        // Line ends arrive as CRLF; the decoder keeps them.
        EXPECT_EQ(stored[QStringLiteral("html")].toString().remove(QLatin1Char('\r')), expectedHtml());
        // No line on the wire exceeds 998 characters, so the 2500-character run was wrapped.
        EXPECT_LE(stored[QStringLiteral("max_line")].toInt(), 998);
        EXPECT_EQ(progress(), c.progress) << describe(progress()).toStdString();
        EXPECT_TRUE(fLog->contains(QStringLiteral("Sent email successfully using primary server.")));
    }
    // The SMTP log shows the dialogue but never the credentials.
    const QString log = fLog->text();
    EXPECT_TRUE(log.contains(QStringLiteral("CLIENT: AUTH PLAIN [hidden]")));
    EXPECT_TRUE(log.contains(QStringLiteral("CLIENT: [password hidden]")));
    EXPECT_TRUE(log.contains(QStringLiteral("CLIENT: [CRAM-MD5 response hidden]")));
    EXPECT_TRUE(log.contains(QStringLiteral("SERVER: 250 Message accepted")));
    // Neither the password, the base64 of the password or the user name, nor the base64 PLAIN
    // token may appear in the log.
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(log.contains(QString::fromLatin1(QByteArray("s3cret pass").toBase64())));
    EXPECT_FALSE(log.contains(QString::fromLatin1(QByteArray("alice").toBase64())));
    EXPECT_FALSE(log.contains(QString::fromLatin1(QByteArray("\0alice\0s3cret pass", 18).toBase64())));
}

TEST_F(AiosmtpdDelivery, RefusalsAndUntrustedServersAreReported)
{
    // The three refusals are a wrong password, no CA file (the test chain is then untrusted) and a
    // connection by IP address, which does not match the certificate's host name.
    struct Case {
        const char* name;
        QString host;
        const char* type;
        const char* auth;
        QString password;
        QString caFile;
        const char* line;
        std::pair<int, int> failure;
    } cases[] = {
        {"wrong password", QStringLiteral("localhost"), "TLS", "LOGIN", QStringLiteral("wrong"),
            TestCertificates::instance().caFile,
            "The username or password you have entered for this SMTP server (localhost) is invalid.", {2, 5}},
        {"unknown CA", QStringLiteral("localhost"), "TLS", "PLAIN", QStringLiteral("s3cret pass"), QString(),
            "Unable to establish a secure connection with the SMTP server (localhost).", {8, 8}},
        {"host name mismatch", QStringLiteral("127.0.0.1"), "TLS", "PLAIN", QStringLiteral("s3cret pass"),
            TestCertificates::instance().caFile,
            "Unable to establish a secure connection with the SMTP server (127.0.0.1).", {8, 8}},
    };
    int done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(fRecordLock);
            fProgress.clear();
        }
        QVariantMap settings = server(c.host, gServer->port(), c.type, c.auth, c.password);
        // The CA file key is set even when it is empty.
        settings.insert(QString::fromLatin1(kOutgoingServerCAFile), c.caFile);
        fOffice->setOutgoingServerParameters(settings, true);
        fOffice->sendTestMessage(kBody, QStringLiteral("refused"), addressees(), true);
        ASSERT_TRUE(waitForCompletions(++done));
        EXPECT_TRUE(fLog->errorLines().contains(QString::fromLatin1(c.line))) << fLog->text().toStdString();
        const auto sequence = progress();
        // The failure pair may appear anywhere in the sequence, but the sequence must have no
        // repeats and must end in (0,0), just like a successful send.
        EXPECT_NE(std::find(sequence.begin(), sequence.end(), c.failure), sequence.end())
            << describe(sequence).toStdString();
        EXPECT_TRUE(noAdjacentRepeats(sequence)) << describe(sequence).toStdString();
        EXPECT_EQ(sequence.back(), std::make_pair(0, 0));
    }
    EXPECT_TRUE(gServer->messages().isEmpty());
    // One false outcome per test mail: none of them was retried.
    EXPECT_EQ(sentOutcomes(), std::vector<bool>(3, false));
}

TEST_F(AiosmtpdDelivery, FallsBackToTheAlternateServerOncePerMessage)
{
    // The primary points at a closed port. The alternate is the real server with TLS and PLAIN.
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), closedPort(), "normal", "none"), true);
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), gServer->port(), "TLS", "PLAIN"), false);
    fOffice->sendMessage(kBody, QStringLiteral("first"), QStringLiteral("disk failed"), addressees());
    fOffice->sendMessage(kBody, QStringLiteral("second"), QStringLiteral("disk failed"), addressees());
    ASSERT_TRUE(waitForCompletions(2));
    EXPECT_EQ(gServer->messages().size(), 2);
    const QString log = fLog->text();
    EXPECT_EQ(log.count(QStringLiteral(
                  "Error sending email using primary SMTP server - retrying using alternate SMTP server.\n")),
        2);
    EXPECT_EQ(log.count(QStringLiteral("Sent email successfully using secondary server.")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Sending email notification (disk failed) to primary server.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to contact the SMTP server at the address \"localhost\" on port")));
    // Outcomes are recorded per attempt: for each message the primary fails and the alternate then
    // succeeds, once per message.
    EXPECT_EQ(sentOutcomes(), (std::vector<bool>{false, true, false, true}));

    // Both servers failing: one retry, then the alternate's give-up line.
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), closedPort(), "normal", "none"), false);
    fOffice->sendMessage(kBody, QStringLiteral("third"), QStringLiteral("disk failed"), addressees());
    ASSERT_TRUE(waitForCompletions(3));
    EXPECT_TRUE(fLog->contains(
        QStringLiteral("Error sending email using alternate SMTP server - email notification not sent.\n")));
    EXPECT_EQ(gServer->messages().size(), 2);
}

TEST_F(AiosmtpdDelivery, TestEmailIsNeverRetried)
{
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), closedPort(), "normal", "none"), true);
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), gServer->port(), "normal", "none"), false);
    // A test mail sent to the primary fails there and is not retried on the valid alternate.
    fOffice->sendTestMessage(kBody, QStringLiteral("test"), addressees(), true);
    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_TRUE(fLog->errorLines().contains(QStringLiteral("Error sending test email using primary SMTP server.")));
    EXPECT_FALSE(fLog->contains(QStringLiteral("retrying")));
    EXPECT_FALSE(fLog->contains(QStringLiteral("will be tried again")));
    // Nothing is queued for later.
    EXPECT_EQ(fOffice->queuedMessageCount(), 0);
    EXPECT_TRUE(gServer->messages().isEmpty());
    EXPECT_EQ(progress(), (std::vector<std::pair<int, int>>{{1, 0}, {8, 4}, {9, 0}, {0, 0}}))
        << describe(progress()).toStdString();

    // The alternate server on request; it still needs a valid primary.
    fOffice->sendTestMessage(kBody, QStringLiteral("test"), addressees(), false);
    ASSERT_TRUE(waitForCompletions(2));
    EXPECT_EQ(gServer->messages().size(), 1);
    EXPECT_TRUE(fLog->contains(QStringLiteral("Sent email successfully using secondary server.")));
}

TEST(TrustAnchors, LoadedOnceAndAgainOnlyWhenAFileChanges)
{
    TempRoot root;
    const QString extra = root.file(QStringLiteral("extra-ca.pem"));
    ASSERT_TRUE(QFile::copy(TestCertificates::instance().caFile, extra));
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(extra);
    ASSERT_EQ(ca.size(), 1);

    QString error;
    // The first call may read the file. The load count is taken after it.
    ASSERT_TRUE(TrustAnchors::configurationFor(extra, &error)) << error.toStdString();
    const int loads = TrustAnchors::loadCount();
    // Three more calls reuse the cached configuration: the load count is unchanged, the CA is
    // present and peers are verified.
    for (int i = 0; i < 3; ++i) {
        const auto configuration = TrustAnchors::configurationFor(extra, &error);
        ASSERT_TRUE(configuration);
        EXPECT_TRUE(configuration->caCertificates().contains(ca.first()));
        EXPECT_EQ(configuration->peerVerifyMode(), QSslSocket::VerifyPeer);
    }
    EXPECT_EQ(TrustAnchors::loadCount(), loads) << "read from disk again although nothing changed";

    // A changed file is read again; one that holds no certificate fails the connection.
    {
        QFile file(extra);
        // Appending a newline changes the file on disk, so the next call must read it again.
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n");
    }
    ASSERT_TRUE(TrustAnchors::configurationFor(extra, &error));
    EXPECT_GT(TrustAnchors::loadCount(), loads);
    {
        QFile file(extra);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is replaced by text holding no certificate. The configuration then fails, and
        // the error names the file.
        file.write("not a certificate\n");
    }
    EXPECT_FALSE(TrustAnchors::configurationFor(extra, &error));
    EXPECT_TRUE(error.contains(extra)) << error.toStdString();
}

TEST_F(PostOfficeFixture, AcceptsOnlyValidSettingsAndMessages)
{
    // Invalid primary: nothing is accepted, not even for a valid alternate.
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), 25, "normal", "none"), false);
    // "STARTTLS" is not an accepted connection type, so the primary is invalid. The alternate
    // stays available, yet the send below does nothing.
    QVariantMap bad = server(QStringLiteral("localhost"), 25, "STARTTLS", "none");
    fOffice->setOutgoingServerParameters(bad, true);
    EXPECT_FALSE(fOffice->isInitialized());
    EXPECT_TRUE(fOffice->secondaryServerAvailable());
    fOffice->sendTestMessage(kBody, QStringLiteral("s"), addressees(), false);
    EXPECT_FALSE(fOffice->isSending());
    EXPECT_EQ(fOffice->queuedMessageCount(), 0);

    // Each case changes one key of a valid PLAIN primary. Lower-case connection type and mechanism
    // names are accepted. A missing name, a port given as a string, a user name given as a number,
    // an unknown mechanism and a missing password under PLAIN are all rejected.
    struct Case {
        const char* key;
        QVariant value;
        bool valid;
    } settingCases[] = {
        {kOutgoingServerName, QVariant(), false},
        {kOutgoingServerPort, QStringLiteral("25"), false},
        {kOutgoingServerUsername, 5, false},
        {kOutgoingServerConnectionType, QStringLiteral("tls"), true},
        {kOutgoingServerAuthenticationMethod, QStringLiteral("cram-md5"), true},
        {kOutgoingServerAuthenticationMethod, QStringLiteral("XOAUTH2"), false},
        {kOutgoingServerPassword, QVariant(), false},
    };
    for (const Case& c : settingCases) {
        QVariantMap settings = server(QStringLiteral("localhost"), 25, "normal", "PLAIN");
        if (c.value.isValid())
            settings.insert(QString::fromLatin1(c.key), c.value);
        else
            settings.remove(QString::fromLatin1(c.key));
        fOffice->setOutgoingServerParameters(settings, true);
        EXPECT_EQ(fOffice->isInitialized(), c.valid) << c.key;
    }
    // With no authentication, a missing password is fine.
    QVariantMap noPassword = server(QStringLiteral("localhost"), 25, "normal", "none");
    noPassword.remove(QString::fromLatin1(kOutgoingServerPassword));
    fOffice->setOutgoingServerParameters(noPassword, true);
    EXPECT_TRUE(fOffice->isInitialized());
    // nullopt clears the primary.
    fOffice->setOutgoingServerParameters(std::nullopt, true);
    EXPECT_FALSE(fOffice->isInitialized());

    // An addressee without a Name, a missing subject and addressees given as a string are
    // rejected. An empty addressee list is accepted until the office is disabled, after which
    // nothing is.
    const QVariantList withoutName{QVariantMap{{QStringLiteral("Address"), QStringLiteral("a@b")}}};
    EXPECT_FALSE(fOffice->createMessageDictionary(kBody, QStringLiteral("s"), QStringLiteral("d"), withoutName));
    EXPECT_TRUE(fOffice->createMessageDictionary(kBody, QStringLiteral("s"), QStringLiteral("d"), QVariantList()));
    EXPECT_FALSE(fOffice->createMessageDictionary(kBody, QVariant(), QStringLiteral("d"), QVariantList()));
    EXPECT_FALSE(
        fOffice->createMessageDictionary(kBody, QStringLiteral("s"), QStringLiteral("d"), QStringLiteral("a@b")));
    fOffice->setEnabled(false);
    EXPECT_FALSE(fOffice->createMessageDictionary(kBody, QStringLiteral("s"), QStringLiteral("d"), QVariantList()));
}

TEST_F(PostOfficeFixture, ScrambledPasswordsAreTurnedBackIntoText)
{
    ScriptedPeer peer;
    QVariantMap settings = server(QStringLiteral("127.0.0.1"), peer.port(), "normal", "PLAIN");
    // The password is given as bytes "abcd". The expected token carries "ABCD" as text.
    settings.insert(QString::fromLatin1(kOutgoingServerPassword), QByteArray("abcd"));
    fOffice->setOutgoingServerParameters(settings, true);
    EXPECT_TRUE(fOffice->isInitialized());
    fOffice->sendMessage(kBody, QStringLiteral("s"), QStringLiteral("d"), addressees());
    ASSERT_TRUE(waitForCompletions(1));
    // A NUL, the user name, a NUL and the four password characters: 1 + 5 + 1 + 4 = 11 bytes
    // before base64.
    const QByteArray expected = "AUTH PLAIN " + QByteArray("\0alice\0ABCD", 11).toBase64();
    EXPECT_TRUE(peer.lines().contains(expected));
}

class ScriptedDelivery : public PostOfficeFixture {
protected:
    // Sends one test mail to the scripted peer as the primary server and waits for its single
    // completion.
    void send(const char* type = "normal", const char* auth = "none")
    {
        fOffice->setOutgoingServerParameters(server(QStringLiteral("127.0.0.1"), fPeer.port(), type, auth), true);
        fOffice->sendTestMessage(kBody, QStringLiteral("scripted"), addressees(), true);
        ASSERT_TRUE(waitForCompletions(1)) << fLog->text().toStdString();
    }
    // Exactly one outcome was recorded, and it was a success.
    bool sent() const { return sentOutcomes() == std::vector<bool>{true}; }
    ScriptedPeer fPeer;
};

TEST_F(ScriptedDelivery, RefusedEHLOFallsBackToHELO)
{
    // A 500 reply to EHLO leads to HELO. MAIL FROM follows directly, and no error is logged.
    fPeer.replies["EHLO"] = "500 5.5.1 command unrecognized\r\n";
    send();
    EXPECT_TRUE(sent()) << fLog->text().toStdString();
    const QList<QByteArray> lines = fPeer.lines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "EHLO localhost.localnet");
    EXPECT_EQ(lines[1], "HELO localhost.localnet");
    EXPECT_TRUE(lines[2].startsWith("MAIL FROM:<monitor@example.com>"));
    EXPECT_TRUE(fLog->errorLines().isEmpty()) << fLog->errorLines().join(u'|').toStdString();
}

TEST_F(ScriptedDelivery, EHLOReplyInTwoReadsIsReadToTheEnd)
{
    // The multi-line EHLO reply is split across two reads, and AUTH gets a 334 challenge.
    fPeer.replies["EHLO"] = "250-scripted\r\n";
    fPeer.ehloSecondPart = "250 AUTH LOGIN\r\n";
    fPeer.replies["AUTH"] = "334 VXNlcm5hbWU6\r\n";
    // The user name and password lines have no verb of their own: answer them by content.
    fPeer.replies[QByteArray("alice").toBase64().toUpper()] = "334 UGFzc3dvcmQ6\r\n";
    fPeer.replies[QByteArray("s3cret pass").toBase64().toUpper()] = "235 2.7.0 accepted\r\n";
    send("normal", "LOGIN");
    EXPECT_TRUE(sent()) << fLog->text().toStdString();
    // AUTH LOGIN is sent only once. The second part of the EHLO reply did not restart the
    // dialogue.
    EXPECT_EQ(fPeer.lines().count("AUTH LOGIN"), 1);
    EXPECT_TRUE(fPeer.lines().contains("RCPT TO:<carol@example.com>"));
}

TEST_F(ScriptedDelivery, RecipientRefusalEndsWithoutQUIT)
{
    // A 550 to RCPT ends the session with an error line carrying 550 and the pair (7,6), and QUIT
    // is never sent.
    fPeer.replies["RCPT"] = "550 5.1.1 mailbox unavailable\r\n";
    send();
    EXPECT_EQ(sentOutcomes(), std::vector<bool>{false});
    EXPECT_TRUE(fLog->errorLines().contains(QStringLiteral("There was an unexpected error while sending an email to "
                                                           "the SMTP server (127.0.0.1).  The error number is: 550.")));
    EXPECT_FALSE(fPeer.lines().contains("QUIT"));
    const auto sequence = progress();
    EXPECT_NE(std::find(sequence.begin(), sequence.end(), std::make_pair(7, 6)), sequence.end())
        << describe(sequence).toStdString();
    EXPECT_TRUE(noAdjacentRepeats(sequence));
}

TEST_F(ScriptedDelivery, ServerWithoutSTARTTLSTimesOutInNegotiation)
{
    // A 0.3 s socket timeout lets the wait for the unoffered STARTTLS fail quickly.
    SMTP_Connection::setSocketTimeout(0.3);
    send("TLS", "none");
    EXPECT_EQ(sentOutcomes(), std::vector<bool>{false});
    EXPECT_TRUE(fLog->errorLines().contains(QStringLiteral("There was an unexpected error while sending an email to "
                                                           "the SMTP server (127.0.0.1).  The error number is: 4.")))
        << fLog->text().toStdString();
    // The peer does not offer STARTTLS, so the client never sends the command.
    EXPECT_FALSE(fPeer.lines().contains("STARTTLS"));
    const auto sequence = progress();
    EXPECT_NE(std::find(sequence.begin(), sequence.end(), std::make_pair(8, 8)), sequence.end())
        << describe(sequence).toStdString();
}

TEST_F(ScriptedDelivery, SilentServerSuggestsExplicitSSL)
{
    SMTP_Connection::setSocketTimeout(0.3);
    // An empty reply means the peer sends no greeting, so the SSL client waits until the socket
    // times out.
    fPeer.replies["GREETING"] = QByteArray();
    send("SSL", "none");
    const QString expected =
        QStringLiteral("The SMTP server at the address \"127.0.0.1\" on port %1 is not responding.\n")
            .arg(fPeer.port());
    // Two error lines. The first names the address and port and suggests retrying on port 587.
    ASSERT_EQ(fLog->errorLines().size(), 2) << fLog->text().toStdString();
    EXPECT_TRUE(fLog->errorLines()[0].startsWith(expected));
    EXPECT_TRUE(fLog->errorLines()[0].contains(QStringLiteral("Retrying with port 587")));
    EXPECT_EQ(progress(), (std::vector<std::pair<int, int>>{{1, 0}, {8, 10}, {9, 0}, {0, 0}}))
        << describe(progress()).toStdString();
}

TEST_F(ScriptedDelivery, ServerClosingAfterQUITIsNoError)
{
    // The peer closes the connection after QUIT, and this still counts as a clean send.
    fPeer.closeAfterQuit = true;
    send();
    EXPECT_TRUE(sent());
    EXPECT_TRUE(fPeer.lines().contains("QUIT"));
    EXPECT_TRUE(fLog->errorLines().isEmpty()) << fLog->errorLines().join(u'|').toStdString();
    // The body line ".hidden line" arrives on the wire with an extra leading dot.
    EXPECT_TRUE(fPeer.lines().contains("..hidden line")); // dot-stuffed on the wire
}

TEST_F(ScriptedDelivery, CancelClosesTheConnectionAndReportsNotSent)
{
    // The peer never answers DATA. The test cancels once DATA has been seen, and the outcome is
    // not sent.
    fPeer.replies["DATA"] = QByteArray(); // the server stalls
    fOffice->setOutgoingServerParameters(server(QStringLiteral("127.0.0.1"), fPeer.port(), "normal", "none"), true);
    fOffice->sendMessage(kBody, QStringLiteral("s"), QStringLiteral("d"), addressees());
    ASSERT_TRUE(waitUntil([&] { return fPeer.lines().contains("DATA"); }));
    fOffice->cancelMessageDelivery();
    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_EQ(sentOutcomes(), std::vector<bool>{false});
    EXPECT_TRUE(fLog->contains(QStringLiteral("no valid secondary SMTP server")));
}

TEST_F(ScriptedDelivery, ServerDroppingTheConnectionAfterAcceptingTheMessageCountsAsSent)
{
    // QUIT gets no reply before the close, yet the message counts as sent and every progress pair
    // carries error 0.
    fPeer.replies["QUIT"] = QByteArray(); // no answer to QUIT: the server just closes
    fPeer.closeAfterQuit = true;
    send();
    EXPECT_TRUE(sent()) << fLog->text().toStdString();
    EXPECT_TRUE(fLog->contains(QStringLiteral("Sent email successfully using primary server.")));
    EXPECT_TRUE(fLog->errorLines().isEmpty()) << fLog->errorLines().join(u'|').toStdString();
    // The test-mail caller sees success, not error 8.
    for (const auto& [state, error] : progress())
        EXPECT_EQ(error, 0) << describe(progress()).toStdString();
}

TEST_F(AiosmtpdDelivery, SeventeenAddresseesAndALongSubjectAreFoldedAndAccepted)
{
    QVariantList many;
    QStringList expectedTo;
    QJsonArray expectedRcpt;
    // Seventeen named addressees make a To header far longer than one line, so it must be folded.
    for (int i = 0; i < 17; ++i) {
        const QString address = QStringLiteral("storage.administrator%1@example.com").arg(i);
        many << QVariantMap{{QStringLiteral("Name"), QStringLiteral("Storage Administrator %1").arg(i)},
            {QStringLiteral("Address"), address}};
        expectedTo << QStringLiteral("Storage Administrator %1 <%2>").arg(i).arg(address);
        expectedRcpt << address;
    }
    // A subject with more than 120 accented characters must be encoded and folded.
    const QString subject =
        QStringLiteral("Corvane: le disque \u00ab Archive \u00bb du serveur de fichiers a \u00e9chou\u00e9 ") +
        QString(120, QChar(0x00e9));
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), gServer->port(), "normal", "none"), true);
    fOffice->sendMessage(kBody, subject, QStringLiteral("disk failed"), many);
    ASSERT_TRUE(waitForCompletions(1));
    ASSERT_EQ(gServer->messages().size(), 1) << fLog->text().toStdString();
    const QJsonObject stored = gServer->messages().first();
    EXPECT_EQ(stored[QStringLiteral("rcpt_tos")].toArray(), expectedRcpt);
    const QJsonObject headers = stored[QStringLiteral("headers")].toObject();
    EXPECT_EQ(headers[QStringLiteral("To")].toString(), expectedTo.join(QStringLiteral(", ")));
    EXPECT_EQ(headers[QStringLiteral("Subject")].toString(), subject);
    // Each raw header line stays within 78 characters, while the decoded To and Subject still
    // equal the originals.
    for (const QString& line : stored[QStringLiteral("raw_headers")].toString().split(QStringLiteral("\r\n")))
        EXPECT_LE(line.size(), 78) << line.toStdString();
}

namespace {

// A listening socket whose accept queue is full: the kernel drops further connection requests,
// as a firewall that silently discards packets does.
class SilentListener {
public:
    SilentListener()
    {
        fListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failure leaves fPort at 0, which the test asserts against.
        if (::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fListener, 0) != 0 ||
            ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        fPort = ntohs(address.sin_port);
        // Fill the queue (a backlog of 0 still takes one) with connections nobody accepts.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fFillers.push_back(fd);
        }
    }
    ~SilentListener()
    {
        // The unaccepted client sockets are closed first, then the listener.
        for (int fd : fFillers)
            ::close(fd);
        ::close(fListener);
    }
    quint16 port() const { return fPort; }

private:
    int fListener = -1;
    quint16 fPort = 0;
    std::vector<int> fFillers;
};

// Builds a policy from the given early delays in milliseconds, a delay used after them and a total
// limit. quickRetries({100, 200}, 300, 1000) yields delays of 100, 200, 300, 300… ms until 1 s has
// passed since the first attempt.
MailRetryPolicy quickRetries(std::initializer_list<int> delaysMs, int thereafterMs, int giveUpAfterMs)
{
    MailRetryPolicy policy;
    // The default delays are cleared so only the given ones apply.
    policy.delays.clear();
    for (int ms : delaysMs)
        policy.delays.emplace_back(ms);
    policy.thereafter = std::chrono::milliseconds(thereafterMs);
    policy.giveUpAfter = std::chrono::milliseconds(giveUpAfterMs);
    return policy;
}

// Names only the .json files in the spool folder.
QStringList spoolFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
}

} // namespace

TEST_F(PostOfficeFixture, ConnectionRequestsThatAreNeverAnsweredTimeOut)
{
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    // A 0.5 s connect limit. The long default is restored right after the wait, before any
    // assertion can end the test.
    SMTP_Connection::setConnectTimeout(0.5);
    fOffice->setOutgoingServerParameters(server(QStringLiteral("127.0.0.1"), silent.port(), "normal", "none"), true);
    fOffice->sendTestMessage(kBody, QStringLiteral("test"), addressees(), true);
    // Without a limit the kernel retries the request for about two minutes.
    const bool done = waitForCompletions(1);
    SMTP_Connection::setConnectTimeout(30);
    ASSERT_TRUE(done) << fLog->text().toStdString();
    EXPECT_EQ(sentOutcomes(), std::vector<bool>{false});
    EXPECT_FALSE(fLog->errorLines().isEmpty());
}

TEST(MailRetryPolicy, BacksOffThenRetriesHourlyForADay)
{
    // The cases show the defaults: delays of 1, 5, 15 and 60 minutes, then 60 each, until 24 hours
    // after the first attempt. For example, failure 3 at t0+6 min is followed by t0+21 min.
    const MailRetryPolicy policy;
    const qint64 minute = 60'000;
    // An arbitrary start time in milliseconds.
    const qint64 t0 = 1'700'000'000'000;
    struct Case {
        int failures;
        qint64 now;
        std::optional<qint64> next;
    } cases[] = {
        {1, t0, t0 + minute},
        {2, t0 + minute, t0 + 6 * minute},
        {3, t0 + 6 * minute, t0 + 21 * minute},
        {4, t0 + 21 * minute, t0 + 81 * minute},
        {5, t0 + 81 * minute, t0 + 141 * minute},
        {20, t0 + 23 * 60 * minute, t0 + 24 * 60 * minute}, // the last one ends exactly at 24 hours
        {21, t0 + 24 * 60 * minute, std::nullopt},
        {6, t0 + 23 * 60 * minute + 1, std::nullopt},
    };
    // Failure 20 at 23 h may be retried at exactly 24 h. Failure 21 at 24 h gets no next attempt.
    // Failure 6 at 23 h plus 1 ms would land past the limit, so it gets none either.
    for (const Case& c : cases)
        EXPECT_EQ(policy.nextAttempt(c.failures, t0, c.now), c.next) << c.failures;
}

TEST_F(PostOfficeFixture, UndeliveredAlertIsRetriedWithBackOffThenGivenUp)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("spool"));
    auto spool = std::make_shared<MailSpool>(folder);
    ASSERT_TRUE(spool->open(nullptr));
    // The mask covers Qt's group and other permission bits, none of which may be set.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0); // no group or other bits
    fOffice->setSpool(spool);
    // If every failure were instant, attempts would run at 0, 100, 300, 600 and 900 ms, and the
    // next one at 1200 ms passes the limit. Because attempts take time, the test demands only
    // four.
    fOffice->setRetryPolicy(quickRetries({100, 200}, 300, 1000));
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), closedPort(), "normal", "none"), true);
    fOffice->sendMessage(kBody, QStringLiteral("s"), QStringLiteral("disk failed"), addressees());
    ASSERT_TRUE(waitUntil([&] { return fLog->contains(QStringLiteral("given up")); }, std::chrono::seconds(20)))
        << fLog->text().toStdString();
    const QString log = fLog->text();
    const int attempts = int(log.count(QStringLiteral("Sending email notification (disk failed) to primary server.")));
    EXPECT_GE(attempts, 4);
    // Every attempt but the last logs its retry time.
    EXPECT_EQ(log.count(QStringLiteral("Email notification (disk failed) will be tried again at")), attempts - 1);
    EXPECT_TRUE(fLog->errorLines().last().contains(
        QStringLiteral("Email notification (disk failed) could not be delivered in %1 attempts").arg(attempts)));
    EXPECT_EQ(fOffice->queuedMessageCount(), 0);
    // Once the office gives up, both the queue and the spool are empty.
    EXPECT_TRUE(spoolFiles(folder).isEmpty());
}

TEST_F(AiosmtpdDelivery, QueueIsBoundedKeptOnDiskAndResumedAfterARestart)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("spool"));
    auto spool = std::make_shared<MailSpool>(folder);
    ASSERT_TRUE(spool->open(nullptr));
    fOffice->setSpool(spool);
    // Three messages at most, retried only hourly, so no retry runs during the test.
    fOffice->setQueueLimit(3);
    fOffice->setRetryPolicy(quickRetries({3600'000}, 3600'000, 86400'000));
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), closedPort(), "normal", "none"), true);
    // Six alerts arrive: the first three are queued and the rest go into the digest. The
    // full-queue line is logged only once.
    for (int i = 1; i <= 6; ++i)
        fOffice->sendMessage(kBody, QStringLiteral("alert %1").arg(i), QStringLiteral("event %1").arg(i), addressees(),
            QStringLiteral("2026-12-13 02:00:0%1  code 41  disk sda  volume Data%1").arg(i));
    ASSERT_TRUE(waitForCompletions(3));
    EXPECT_EQ(fOffice->queuedMessageCount(), 3);
    EXPECT_EQ(fOffice->digestEventCount(), 3);
    EXPECT_EQ(fLog->text().count(QStringLiteral("The e-mail queue is full (3 messages)")), 1);
    // The spool holds three message files and one digest file.
    EXPECT_EQ(spoolFiles(folder).size(), 4); // three messages and the digest
    for (const QString& name : spoolFiles(folder))
        EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + name).permissions() & 0x0077, 0) << name.toStdString();

    // The agent restarts: the new post office finds the spool and, with a working server, delivers.
    TearDown();
    fObservers.clear();
    SetUp();
    fCompletions = 0;
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), gServer->port(), "normal", "none"), true);
    fOffice->setQueueLimit(3);
    // A fresh spool on the same folder lets the new office resume. Delivery follows queue order:
    // three alerts, then the digest holding the lines of events 4 to 6.
    fOffice->setSpool(std::make_shared<MailSpool>(folder));
    ASSERT_TRUE(waitUntil([&] { return gServer->messages().size() == 4; }, std::chrono::seconds(20)))
        << fLog->text().toStdString();
    ASSERT_TRUE(waitForCompletions(4));
    EXPECT_TRUE(fLog->contains(QStringLiteral("Resuming 3 e-mail notification(s) and 3 digest event(s)")));
    QStringList subjects;
    for (const QJsonObject& message : gServer->messages())
        subjects << message[QStringLiteral("headers")].toObject()[QStringLiteral("Subject")].toString();
    EXPECT_EQ(subjects,
        (QStringList{QStringLiteral("alert 1"), QStringLiteral("alert 2"), QStringLiteral("alert 3"),
            QStringLiteral("Corvane Monitor: digest of 3 events")}));
    const QString digest = gServer->messages().last()[QStringLiteral("html")].toString();
    for (int i = 4; i <= 6; ++i)
        EXPECT_TRUE(digest.contains(QStringLiteral("2026-12-13 02:00:0%1  code 41  disk sda  volume Data%1").arg(i)))
            << digest.toStdString();
    // The spool empties once everything has been delivered.
    EXPECT_TRUE(waitUntil([&] { return spoolFiles(folder).isEmpty(); })) << spoolFiles(folder).join(u' ').toStdString();
}

TEST_F(PostOfficeFixture, AlertWithoutAddresseesIsNotQueued)
{
    fOffice->setOutgoingServerParameters(server(QStringLiteral("localhost"), closedPort(), "normal", "none"), true);
    // An empty addressee list sends nothing and queues nothing, only a log line.
    fOffice->sendMessage(kBody, QStringLiteral("s"), QStringLiteral("disk failed"), QVariantList());
    EXPECT_FALSE(fOffice->isSending());
    EXPECT_EQ(fOffice->queuedMessageCount(), 0);
    EXPECT_TRUE(fLog->contains(QStringLiteral("Email notification (disk failed) not sent: there are no addressees.")));
}
