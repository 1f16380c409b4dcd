#pragma once
// Peers and fixtures of the mail delivery tests: the aiosmtpd server, a scripted SMTP peer on a
// local port, a throwaway CA with a server certificate, and a post office that records its output.
#include "notify/CVPostOffice.h"
#include "platform/NotificationCenter.h"

#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

// A CA and a certificate for "localhost" signed by it, made with openssl once per process.
struct TestCertificates {
    static const TestCertificates& instance();
    QString caFile;
    QString certFile;
    QString keyFile;
    QTemporaryDir dir;
};

class AiosmtpdServer {
public:
    explicit AiosmtpdServer(bool withTLS);
    ~AiosmtpdServer();
    quint16 port() const { return fPort; }
    QList<QJsonObject> messages() const;
    void clearMessages();

private:
    QProcess fProcess;
    QTemporaryDir fStore;
    quint16 fPort = 0;
};

// Answers SMTP commands from a table; lines it received are kept.
class ScriptedPeer : public QObject {
public:
    ScriptedPeer();
    quint16 port() const { return fServer.serverPort(); }
    // Reply by command verb ("EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT", "AUTH", "" for the
    // end of the data, "GREETING"); an empty reply is silence.
    QMap<QByteArray, QByteArray> replies;
    QByteArray ehloSecondPart; // sent a moment after the EHLO reply, as a separate read
    bool closeAfterQuit = false;
    QList<QByteArray> lines() const;

private:
    void onLine(QTcpSocket* client, const QByteArray& line);
    QTcpServer fServer;
    mutable std::mutex fLinesLock;
    QList<QByteArray> fLines;
    bool fInData = false;
};

class RecordingLog : public PostOfficeLog {
public:
    void writeStringToLog(const QString& text, bool isError) override;
    using PostOfficeLog::writeStringToLog;
    QString text() const;
    QStringList errorLines() const;
    bool contains(const QString& part) const { return text().contains(part); }
    // Lines handed over while the post office's lock was held by the writing thread.
    int linesUnderPostOfficeLock() const { return fLinesUnderLock.load(); }

private:
    std::atomic<int> fLinesUnderLock{0};
    mutable std::mutex fLock;
    std::vector<std::pair<QString, bool>> fLines;
};

class PostOfficeFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static QVariantMap server(const QString& host, quint16 port, const char* type, const char* auth,
        const QString& password = QStringLiteral("s3cret pass"));
    static QVariantList addressees();
    // Waits for the given number of finished messages.
    bool waitForCompletions(int count);
    std::vector<std::pair<int, int>> progress() const;
    std::vector<bool> sentOutcomes() const;

    std::unique_ptr<CVPostOffice> fOffice;
    std::shared_ptr<RecordingLog> fLog;
    mutable std::mutex fRecordLock;
    std::vector<std::pair<int, int>> fProgress;
    std::vector<bool> fSent;
    std::atomic<int> fCompletions{0};
    std::vector<NotificationCenter::ObserverId> fObservers;
};
