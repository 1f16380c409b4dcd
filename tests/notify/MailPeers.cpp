#include "MailPeers.h"

#include "TestSupport.h"
#include "notify/SMTP_Connection.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace {

bool runOpenssl(const QStringList& arguments, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << ": " << p.readAll().toStdString();
        return false;
    }
    return true;
}

} // namespace

const TestCertificates& TestCertificates::instance()
{
    static TestCertificates* certificates = [] {
        auto* c = new TestCertificates;
        const QString d = c->dir.path();
        QFile ext(d + QStringLiteral("/server.ext"));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        ext.close();
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                    QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Mail Test CA"), QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            d);
        runOpenssl(QStringList{QStringLiteral("req")} + ec +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                    QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
            d);
        runOpenssl(
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
            d);
        c->caFile = d + QStringLiteral("/ca.pem");
        c->certFile = d + QStringLiteral("/server.pem");
        c->keyFile = d + QStringLiteral("/server.key");
        return c;
    }();
    return *certificates;
}

AiosmtpdServer::AiosmtpdServer(bool withTLS)
{
    QStringList arguments{sourcePath(QStringLiteral("tests/rig/smtp_sink.py")), QStringLiteral("--store"),
        fStore.path(), QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password"),
        QStringLiteral("s3cret pass")};
    if (withTLS) {
        const TestCertificates& certificates = TestCertificates::instance();
        arguments << QStringLiteral("--cert") << certificates.certFile << QStringLiteral("--key")
                  << certificates.keyFile;
    }
    fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fProcess.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!fProcess.waitForStarted(10000) ||
        !waitUntil([&] { return fProcess.canReadLine(); }, std::chrono::seconds(20))) {
        ADD_FAILURE() << "the aiosmtpd test server did not start";
        return;
    }
    const QByteArray line = fProcess.readLine().trimmed();
    fPort = quint16(line.mid(5).toUInt());
}

AiosmtpdServer::~AiosmtpdServer()
{
    fProcess.closeWriteChannel();
    if (!fProcess.waitForFinished(5000)) {
        fProcess.kill();
        fProcess.waitForFinished(5000);
    }
}

QList<QJsonObject> AiosmtpdServer::messages() const
{
    QList<QJsonObject> result;
    const QDir dir(fStore.path());
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name))
        result << QJsonDocument::fromJson(readFile(dir.filePath(name))).object();
    return result;
}

void AiosmtpdServer::clearMessages()
{
    QDir dir(fStore.path());
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files))
        dir.remove(name);
}

ScriptedPeer::ScriptedPeer()
{
    replies = {{"GREETING", "220 scripted ESMTP\r\n"}, {"EHLO", "250-scripted\r\n250 AUTH PLAIN LOGIN\r\n"},
        {"HELO", "250 scripted\r\n"}, {"AUTH", "235 2.7.0 ok\r\n"}, {"MAIL", "250 ok\r\n"}, {"RCPT", "250 ok\r\n"},
        {"DATA", "354 go ahead\r\n"}, {"", "250 queued\r\n"}, {"QUIT", "221 bye\r\n"}};
    fServer.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&fServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = fServer.nextPendingConnection()) {
            client->setParent(this);
            client->write(replies.value("GREETING"));
            QObject::connect(client, &QTcpSocket::readyRead, this, [this, client] {
                while (client->canReadLine())
                    onLine(client, client->readLine());
            });
        }
    });
}

QList<QByteArray> ScriptedPeer::lines() const
{
    std::lock_guard lock(fLinesLock);
    return fLines;
}

void ScriptedPeer::onLine(QTcpSocket* client, const QByteArray& rawLine)
{
    const QByteArray line = rawLine.chopped(rawLine.endsWith("\r\n") ? 2 : 0);
    {
        std::lock_guard lock(fLinesLock);
        fLines << line;
    }
    if (fInData) {
        if (line == ".") {
            fInData = false;
            client->write(replies.value(""));
        }
        return;
    }
    const QByteArray verb = line.split(' ').first().split(':').first().toUpper();
    const QByteArray reply = replies.value(verb);
    if (!reply.isEmpty())
        client->write(reply);
    if (verb == "DATA" && reply.startsWith("354"))
        fInData = true;
    if ((verb == "EHLO") && !ehloSecondPart.isEmpty()) {
        QPointer<QTcpSocket> target(client);
        QTimer::singleShot(150, this, [this, target] {
            if (target)
                target->write(ehloSecondPart);
        });
    }
    if (verb == "QUIT" && closeAfterQuit) {
        client->flush();
        client->disconnectFromHost();
    }
}

void RecordingLog::writeStringToLog(const QString& text, bool isError)
{
    if (PostOffice* office = PostOffice::postOfficePtr(); office && office->lockHeldByCurrentThread())
        ++fLinesUnderLock;
    std::lock_guard lock(fLock);
    fLines.emplace_back(text, isError);
}

QString RecordingLog::text() const
{
    std::lock_guard lock(fLock);
    QString all;
    for (const auto& [line, error] : fLines)
        all += line + QLatin1Char('\n');
    return all;
}

QStringList RecordingLog::errorLines() const
{
    std::lock_guard lock(fLock);
    QStringList result;
    for (const auto& [line, error] : fLines)
        if (error)
            result << line;
    return result;
}

void PostOfficeFixture::SetUp()
{
    SMTP_Connection::setSocketTimeout(10);
    fLog = std::make_shared<RecordingLog>();
    // A stand-in for the scrambling key: a 4-byte block is the password in capitals.
    fOffice = std::make_unique<CVPostOffice>([](const QByteArray& block) -> std::optional<QString> {
        if (block.size() != 4)
            return std::nullopt;
        return QString::fromLatin1(block).toUpper();
    });
    fOffice->setLogPtr(fLog);
    fOffice->setEnabled(true);
    fOffice->setEmailLoggingEnabled(true);
    fOffice->setSMTP_LoggingEnabled(true);
    fOffice->setSendersName(QStringLiteral("Corvane Monitor"), QStringLiteral("monitor@example.com"));
    fOffice->setTestEmailResultHandler([this](int state, int error, const QString&) {
        std::lock_guard lock(fRecordLock);
        fProgress.emplace_back(state, error);
    });
    auto& center = NotificationCenter::defaultCenter();
    fObservers.push_back(center.addObserver(QString::fromLatin1(kMessageCompleteNotification), fOffice.get(),
        [this](const Notification&) { ++fCompletions; }));
    fObservers.push_back(
        center.addObserver(QString::fromLatin1(kMessageSentNotification), fOffice.get(), [this](const Notification& n) {
            std::lock_guard lock(fRecordLock);
            fSent.push_back(n.userInfo.value(QString::fromLatin1(kMessageSentKey)).toBool());
        }));
}

void PostOfficeFixture::TearDown()
{
    waitUntil([&] { return !fOffice->isSending(); }, std::chrono::seconds(15));
    EXPECT_EQ(fLog->linesUnderPostOfficeLock(), 0) << "a log line was written inside the post office";
    for (auto id : fObservers)
        NotificationCenter::defaultCenter().removeObserver(id);
    fOffice.reset();
    SMTP_Connection::setSocketTimeout(10);
}

QVariantMap PostOfficeFixture::server(
    const QString& host, quint16 port, const char* type, const char* auth, const QString& password)
{
    return {{QString::fromLatin1(kOutgoingServerName), host}, {QString::fromLatin1(kOutgoingServerPort), int(port)},
        {QString::fromLatin1(kOutgoingServerUsername), QStringLiteral("alice")},
        {QString::fromLatin1(kOutgoingServerPassword), password},
        {QString::fromLatin1(kOutgoingServerConnectionType), QString::fromLatin1(type)},
        {QString::fromLatin1(kOutgoingServerAuthenticationMethod), QString::fromLatin1(auth)},
        {QString::fromLatin1(kOutgoingServerCAFile), TestCertificates::instance().caFile}};
}

QVariantList PostOfficeFixture::addressees()
{
    return {QVariantMap{{QStringLiteral("Name"), QStringLiteral("Bob Admin")},
                {QStringLiteral("Address"), QStringLiteral("bob@example.com")}},
        QVariantMap{
            {QStringLiteral("Name"), QString()}, {QStringLiteral("Address"), QStringLiteral("carol@example.com")}}};
}

bool PostOfficeFixture::waitForCompletions(int count)
{
    return waitUntil([&] { return fCompletions.load() >= count && !fOffice->isSending(); }, std::chrono::seconds(20));
}

std::vector<std::pair<int, int>> PostOfficeFixture::progress() const
{
    std::lock_guard lock(fRecordLock);
    return fProgress;
}

std::vector<bool> PostOfficeFixture::sentOutcomes() const
{
    std::lock_guard lock(fRecordLock);
    return fSent;
}
