#pragma once
// Delivers one message to one SMTP server over one connection: a numbered state machine driven by
// socket events (connected, reply read, secured, disconnected), reporting every state it enters
// and its current error to the post office.
#include "notify/AsyncSocket.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// Connection error codes.
enum SMTP_ConnectionError : int {
    kSMTP_NoError = 0,
    kSMTP_CannotConnect = 1,
    kSMTP_ConnectionLost = 3,
    kSMTP_NoAnswerImplicitSSL = 4,
    kSMTP_ServerClosedConnection = 5,
    kSMTP_SecureConnectionTimedOut = 7,
    kSMTP_CommandRefused = 8,
    kSMTP_MailboxUnavailable = 9,
    kSMTP_LoginRefusedMaybeOAuth = 10,
    kSMTP_LoginRefusedOAuth = 11,
    kSMTP_LoginRefusedMaybeAppPassword = 12,
    kSMTP_LoginRefusedAppPassword = 13,
};

enum SMTP_ServiceProvider : int {
    kProviderApple = 0,
    kProviderGoogle = 1,
    kProviderMicrosoft = 2,
    kProviderYahoo = 3,
    kProviderOther = 4,
};

// The states of one delivery, each named after what it handles. The numbers are fixed: the post
// office is told them (handleStateChange) and the test-e-mail progress is computed from them.
// Phases: greeting and EHLO 1-5; TLS 6 and 9; authentication 7, 8 and 10-13; envelope 14-16;
// message data 17-18; quit 19-21.
enum class SMTP_State : int {
    kIdle = 0,
    kConnect = 1,
    kSendEHLO = 2,
    kReplyToEHLO = 3,
    kReplyToHELO = 4,
    kMoreOfEHLOReply = 5,
    kStartTLS = 6,
    kChooseAuthentication = 7,
    kMoreOfAuthenticationReply = 8,
    kSendSecureEHLO = 9,
    kSendLoginUserName = 10,
    kSendLoginPassword = 11,
    kSendCRAM_MD5Response = 12,
    kAuthenticated = 13,
    kSendMailFrom = 14,
    kSendRecipient = 15,
    kSendData = 16,
    kSendContent = 17,
    kMessageAccepted = 18,
    kSendQuit = 19,
    kDisconnect = 20,
    kFinish = 21,
};

// Error domain of refused replies; the code is the reply code.
inline constexpr const char* kSMTP_ResponseErrorDomain = "SMTP Response";

// Splits one reply text into reply code, enhanced status code and description (either may be
// empty). False for empty text.
bool SplitSMTP_Reply(const QString& text, int* responseCode, QString* enhancedStatusCode, QString* description);

class PostOffice;

class SMTP_Connection : public AsyncSocketDelegate, public std::enable_shared_from_this<SMTP_Connection> {
public:
    // The post office is told every state, the outcome and the log lines; without one (fuzzing,
    // reply tests) nobody is.
    static std::shared_ptr<SMTP_Connection> create(
        PostOffice* postOffice, const std::optional<QVariantMap>& server, const QVariantMap& message);
    ~SMTP_Connection() override;

    void setSendersName(const QString& name, const QString& emailAddress);
    bool sendMessage();
    void cancel();
    void goToNextState();
    // The post office is going away: nothing is reported to it any more.
    void detachPostOffice();

    bool messageSent() const { return fMessageSent.load(); }
    SMTP_State state() const { return fCurrentState.load(); }
    int error() const { return fCurrentError.load(); }
    int connectionType() const { return fConnectionType; }
    int lastResponseCode() const { return fLastSMTP_ResponseCode; }

    // Seconds every read and write may take; 10 unless a test shortens it.
    static void setSocketTimeout(double seconds);
    static double socketTimeout();
    // Seconds a connection may take to be made; 30 unless a test shortens it.
    static void setConnectTimeout(double seconds);
    static double connectTimeout();

    // Reply and error interpretation.
    bool searchResponseStringForResponseCode(
        int* responseCode, QString* enhancedStatusCode, QString* description) const;
    void convertResponseStringToNumberAndError();
    SMTP_ServiceProvider getServiceProviderFromServerDictionary() const;
    static int getAppleErrorWithEnhancedStatusCode(const QString& code);
    static int getGoogleErrorWithEnhancedStatusCode(const QString& code);
    static int getMicrosoftErrorWithEnhancedStatusCode(const QString& code);
    static int getYahooErrorWithDescriptionString(const QString& description);
    void handleDisconnectionError(const SocketError& error);
    void writeErrorToLog(const SocketError& error);

    // Socket events.
    void socketDidConnectToHost(AsyncSocket* sock, const QString& host, quint16 port) override;
    void socketDidReadData(AsyncSocket* sock, const QByteArray& data, long tag) override;
    void socketDidReceiveTrust(
        AsyncSocket* sock, const SocketTrust& trust, std::function<void(bool)> completionHandler) override;
    void socketDidSecure(AsyncSocket* sock) override;
    void socketDidDisconnect(AsyncSocket* sock, const SocketError& error) override;

    // For tests of the reply interpretation.
    void setServerResponseForTesting(SMTP_State state, const QString& reply);
    // For fuzzing without a network: the machine runs as if connected, what it would send is kept
    // (writtenWithoutSocket), replies come in through socketDidReadData, a TLS request waits for
    // socketDidSecure, and a close needs no disconnected event.
    void startWithoutSocketForTesting();
    QByteArray writtenWithoutSocket() const;

private:
    SMTP_Connection(PostOffice* postOffice, const std::optional<QVariantMap>& server, const QVariantMap& message);
    enum class Step { Wait, Loop, Failed };
    // A reply or a disconnect left an error; true when the machine waits afterwards.
    bool handleErrorOnEntry();
    Step handleState(SMTP_State state);
    // One method per phase of the conversation, each for the states of its phase.
    Step handleGreeting(SMTP_State state);
    Step handleTLS(SMTP_State state);
    Step handleAuthentication(SMTP_State state);
    Step handleEnvelope(SMTP_State state);
    Step handleData(SMTP_State state);
    Step handleQuit(SMTP_State state);

    Step connectToServer();
    Step sendEHLO(SMTP_State replyState);
    Step handleReplyToEHLO();
    void fallBackToHELO();
    Step startTLS();
    Step chooseAuthentication();
    Step sendPLAIN();
    Step sendLoginCredential(const char* key, const char* logAs, SMTP_State next);
    Step sendCRAM_MD5Response();
    Step sendMailFrom();
    Step sendNextRecipient();
    Step sendContent();
    Step disconnect();
    Step finish();
    // Queues the read of the reply, then writes the command; the reply's arrival runs state next.
    Step sendCommand(const QByteArray& line, SMTP_State next, const char* logAs = nullptr);

    void cleanupSocket();
    void queueRead();
    // Logs the line (masked when it carries credentials) and writes it.
    void writeCStringToSocket(const QByteArray& line, const char* logAs = nullptr);
    void logClientLine(const QString& text);
    void logErrorLine(const QString& line);
    QVariant serverValue(const char* key) const;
    void report();

    mutable std::recursive_mutex fMachineLock; // one run of the machine at a time

    PostOffice* fPostOffice; // guarded by fMachineLock; reset by detachPostOffice
    std::atomic<bool> fMessageSent{false};
    std::atomic<SMTP_State> fCurrentState{SMTP_State::kIdle};
    SMTP_State fNextState = SMTP_State::kIdle;
    std::atomic<int> fCurrentError{0};
    int fLastSMTP_ResponseCode = 0;
    int fConnectionType = 0;     // 0 normal, 1 SSL, 2 TLS
    int fAuthenticationType = 0; // 0 none, 1 PLAIN, 2 LOGIN, 3 CRAM-MD5
    QString fSendersNamePtr;
    QString fSendersEmailAddressPtr;
    std::optional<QVariantMap> fServerDictionaryPtr;
    QString fServerNameStringPtr;
    quint16 fServerPortNumber = 0;
    QVariantMap fMessageDictionaryPtr;
    QVariantList fRecipientArrayPtr;
    quint32 fIndexOfNextRecipient = 0;
    quint32 fNumberOfRecipients = 0;
    QByteArray fPartialReply; // the lines of a reply read so far
    QByteArray fServerResponseDataPtr;
    QString fServerResponseStringPtr;
    int fServerResponseCode = 0;
    std::shared_ptr<AsyncSocket> fSocketPtr;
    bool fWithoutSocket = false;
    QByteArray fWrittenWithoutSocket;
};
