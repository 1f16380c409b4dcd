#pragma once
// The outgoing mail queue: sender and primary / alternate SMTP server settings, one message at a
// time through an SMTP_Connection, one fall-back to the alternate server per message.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "notify/MailSpool.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class SMTP_Connection;

// Where the post office's lines go. The base class writes them to the console (standard error).
class PostOfficeLog {
public:
    virtual ~PostOfficeLog() = default;
    virtual void writeStringToLog(const QString& text, bool isError);
    void writeStringToLog(const QString& text) { writeStringToLog(text, false); }
    void writeCStringToLog(const char* text);
};

// Message dictionary keys.
inline constexpr const char* kOutgoingMessageBody = "OutgoingMessageBody";
inline constexpr const char* kOutgoingMessageSubject = "OutgoingMessageSubject";
inline constexpr const char* kOutgoingMessageDescription = "OutgoingMessageDescription";
inline constexpr const char* kOutgoingMessageAddresseeArray = "OutgoingMessageAddresseeArray";
inline constexpr const char* kUsePrimarySMTPServer = "UsePrimarySMTPServer";
inline constexpr const char* kTestMessageKey = "TestMessageKey";
// One line naming the event (time, code, disk, volume) for the digest e-mail of a full queue.
inline constexpr const char* kOutgoingMessageDigestLine = "OutgoingMessageDigestLine";
inline constexpr const char* kAddresseeName = "Name";
inline constexpr const char* kAddresseeAddress = "Address";

// Server settings keys.
inline constexpr const char* kOutgoingServerName = "OutgoingServerName";
inline constexpr const char* kOutgoingServerPort = "OutgoingServerPort";
inline constexpr const char* kOutgoingServerUsername = "OutgoingServerUsername";
inline constexpr const char* kOutgoingServerPassword = "OutgoingServerPassword";
inline constexpr const char* kOutgoingServerConnectionType = "OutgoingServerConnectionType";
inline constexpr const char* kOutgoingServerAuthenticationMethod = "OutgoingServerAuthenticationMethod";
inline constexpr const char* kRequiresASCII_Subject = "RequiresASCII_Subject";
// Optional: a PEM file of CA certificates trusted for this server besides the system store.
inline constexpr const char* kOutgoingServerCAFile = "OutgoingServerCAFile";

// Notifications posted on the default notification centre with the post office as object.
inline constexpr const char* kMessageSentNotification = "MessageSent";
inline constexpr const char* kMessageCompleteNotification = "MessageComplete";
inline constexpr const char* kMessageSentKey = "MessageSent";
inline constexpr const char* kPrimaryServerUsedKey = "PrimaryServerUsed";

// The post office's lock: recursive, and aware of who holds it, so that log lines made while it is
// held are handed to the log only once it is released (afterRelease runs then).
class PostOfficeLock {
public:
    explicit PostOfficeLock(std::function<void()> afterRelease) : fAfterRelease(std::move(afterRelease)) { }
    void lock()
    {
        fMutex.lock();
        if (fDepth++ == 0)
            fOwner = std::this_thread::get_id();
    }
    bool try_lock()
    {
        if (!fMutex.try_lock())
            return false;
        if (fDepth++ == 0)
            fOwner = std::this_thread::get_id();
        return true;
    }
    void unlock()
    {
        const bool released = --fDepth == 0;
        if (released)
            fOwner = std::thread::id();
        fMutex.unlock();
        if (released)
            fAfterRelease();
    }
    bool heldByThisThread() const { return fOwner.load() == std::this_thread::get_id(); }

private:
    std::recursive_mutex fMutex;
    int fDepth = 0; // changed only by the holder
    std::atomic<std::thread::id> fOwner{};
    std::function<void()> fAfterRelease;
};

class PostOffice {
public:
    // Turns a stored scrambled password block back into text (nothing when it cannot).
    using PasswordUnscrambler = std::function<std::optional<QString>(const QByteArray&)>;

    // Becomes the shared instance. Without an unscrambler a scrambled password becomes empty.
    explicit PostOffice(PasswordUnscrambler unscrambler = {});
    virtual ~PostOffice();
    PostOffice(const PostOffice&) = delete;
    PostOffice& operator=(const PostOffice&) = delete;

    static PostOffice* postOfficePtr();

    void setEnabled(bool enabled);
    void setEmailLoggingEnabled(bool enabled);
    void setSMTP_LoggingEnabled(bool enabled);
    void setLogPtr(std::shared_ptr<PostOfficeLog> log);
    void setSendersName(const QString& name, const QString& emailAddress);
    // No dictionary (nullopt) leaves the server invalid.
    void setOutgoingServerParameters(const std::optional<QVariantMap>& server, bool primaryServer);

    void sendMessage(const QVariant& body, const QVariant& subject, const QVariant& description,
        const QVariant& addressees, const QString& digestLine = QString());
    std::optional<QVariantMap> createMessageDictionary(const QVariant& body, const QVariant& subject,
        const QVariant& description, const QVariant& addressees, const QString& digestLine = QString()) const;
    void sendMessageWithDictionary(const QVariantMap& message);
    void cancelMessageDelivery();

    virtual void sendNextMessage();
    virtual void startSendingCurrentMessage();
    virtual bool retryCurrentMessage();
    void sendMessageCleanup();

    // Reports of the connection in progress.
    virtual void handleStateChange(int state, int error);
    virtual void handleMessageSent(bool sent);
    virtual void writeStringToLog(const QString& text, bool isError);
    virtual void writeSMTP_StringToLog(const QString& text, bool fromServer);

    // A message that neither server took is kept in the spool and tried again by the policy;
    // setting the spool resumes the messages it holds. Test e-mails are never kept nor retried.
    void setSpool(std::shared_ptr<MailSpool> spool);
    void setRetryPolicy(const MailRetryPolicy& policy);
    // At most this many messages wait (1,000 unless a test lowers it); the events of further
    // messages go into one digest e-mail, queued once there is room.
    void setQueueLimit(int messages);
    // Tries the waiting messages now (settings changed, the server may be back).
    void resumeDelivery();
    int digestEventCount() const;
    // True while the calling thread is inside the post office (log sinks are never called then).
    bool lockHeldByCurrentThread() const { return fLock.heldByThisThread(); }

    bool isInitialized() const;
    bool secondaryServerAvailable() const;
    int queuedMessageCount() const;
    bool isSending() const;

protected:
    class RetryTimer;
    qint64 nowMs() const;
    void keepForRetry(QVariantMap message);
    void addToDigest(const QVariantMap& message);
    void queueDigestIfRoom();
    void storeDigest();

    // Guards every field but the log sink; held while the queue advances (recursive: reports
    // arrive from inside). No log line is written while it is held.
    mutable PostOfficeLock fLock{[this] { writePendingLogLines(); }};
    bool fInitialized = false;
    bool fEnabled = false;
    bool fLogEmailsSent = false;
    bool fLog_SMTPCommands = false;
    bool fUsePrimaryServer = true;
    bool fSecondaryServerAvailable = false;
    QString fSendersFullNamePtr;
    QString fSendersEmailAddressPtr;
    std::optional<QVariantMap> fPrimaryServerDictionaryPtr;
    std::optional<QVariantMap> fSecondaryServerDictionaryPtr;
    QVariantList fOutgoingMessageArray;
    std::optional<QVariantMap> fCurrentMessageDictionaryPtr;
    std::shared_ptr<SMTP_Connection> fCurrentConnectionPtr;
    std::shared_ptr<MailSpool> fSpool;
    MailRetryPolicy fRetryPolicy;
    int fQueueLimit = 1000;
    bool fCancelRequested = false;
    QStringList fDigestLines;
    qint64 fDigestOverflow = 0; // events beyond the lines a digest lists
    QVariantList fDigestAddressees;

    QString serverWord() const { return fUsePrimaryServer ? QStringLiteral("primary") : QStringLiteral("secondary"); }

private:
    // Hands the waiting lines to the log sink in the order they were made, outside fLock.
    void writePendingLogLines();

    std::mutex fLogLinesLock; // guards fLogPtr and fPendingLogLines
    std::shared_ptr<PostOfficeLog> fLogPtr;
    std::deque<std::pair<QString, bool>> fPendingLogLines;
    std::mutex fLogWriterLock; // one thread at a time hands lines over, so they stay in order
    const PasswordUnscrambler fPasswordUnscrambler;
    std::unique_ptr<RetryTimer> fRetryTimer; // stopped first in the destructor: it calls into the queue
};
