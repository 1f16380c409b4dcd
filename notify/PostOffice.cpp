/*
 * Queues notification e-mails and delivers them one at a time, each through its own
 * SMTP_Connection, which reports back through handleStateChange and handleMessageSent. A message
 * is built by createMessageDictionary, written to the spool and queued by
 * sendMessageWithDictionary, and picked by sendNextMessage once it is due. When a send fails, the
 * message is tried on the secondary server and then rescheduled by keepForRetry; after delivery,
 * sendMessageCleanup removes it from the spool. While the queue is full, new events are folded
 * into one digest, which is queued when room returns. fLock guards the shared state and is taken
 * again by nested calls on the same thread, while log sinks and the retry timer's wake run outside
 * it.
 */
#include "notify/PostOffice.h"

#include "notify/SMTP_Connection.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace {

// The last post office constructed, returned by postOfficePtr. A destructor clears it only while
// it still points to that destructor's own object.
std::atomic<PostOffice*> gPostOfficePtr{nullptr};

// Only a real QString passes; numbers or byte arrays that could convert to text are refused.
bool isString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Matches the allowed words without regard to case; a value that is not a string never matches.
bool isOneOf(const QVariant& v, std::initializer_list<const char*> names)
{
    if (!isString(v))
        return false;
    const QString text = v.toString();
    for (const char* name : names)
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A null QString fails, but an empty non-null one passes.
bool isPresentString(const QVariant& v)
{
    return isString(v) && !v.toString().isNull();
}

constexpr const char* kFailedAttemptsKey = "FailedAttempts";
constexpr const char* kFirstFailureKey = "FirstFailureTime";
constexpr const char* kNextAttemptKey = "NextAttemptTime";
constexpr const char* kDigestLinesKey = "DigestLines";
constexpr const char* kDigestOverflowKey = "DigestOverflow";
constexpr const char* kDigestAddresseesKey = "DigestAddressees";
const QString kDigestID = QStringLiteral("digest");
// Once this many lines are kept, further events are only counted in fDigestOverflow.
constexpr qsizetype kMaxDigestLines = 10000;

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

bool isTestMessage(const QVariantMap& message)
{
    // A message without the key counts as not a test.
    return message.value(key(kTestMessageKey), false).toBool();
}

QString describedMessage(const QVariantMap& message)
{
    const QVariant description = message.value(key(kOutgoingMessageDescription));
    // Gives "(text) " with a trailing space, so log lines read "notification (text) not sent". It
    // is empty when there is no string description.
    return isString(description) ? QStringLiteral("(%1) ").arg(description.toString()) : QString();
}

} // namespace

// Wakes the queue at the time the next waiting message is due.
class PostOffice::RetryTimer {
public:
    // fThread is declared last, so the thread starts only after fWake, the mutex and the flags
    // exist.
    explicit RetryTimer(std::function<void()> wake) : fWake(std::move(wake)), fThread([this] { run(); }) { }
    ~RetryTimer()
    {
        {
            std::lock_guard lock(fLock);
            // Set under the lock, so run cannot check fStopping and then start waiting after the
            // notify has already gone.
            fStopping = true;
        }
        fCondition.notify_all();
        fThread.join();
    }
    // Replaces any earlier due time, whether the new one is sooner or later.
    void wakeAt(qint64 msSinceEpoch)
    {
        {
            std::lock_guard lock(fLock);
            fDue = msSinceEpoch;
        }
        fCondition.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(fLock);
        for (;;) {
            if (fStopping)
                return;
            // -1 means nothing is due, so the thread sleeps until wakeAt or the destructor.
            if (fDue < 0) {
                fCondition.wait(lock);
                continue;
            }
            const qint64 wait = fDue - QDateTime::currentMSecsSinceEpoch();
            if (wait > 0) {
                // The wait can end early because of a new due time or a stop; the loop then checks
                // everything again.
                fCondition.wait_for(lock, std::chrono::milliseconds(wait));
                continue;
            }
            // Cleared before waking, so each due time fires once; a wakeAt made from inside fWake
            // sets the next one.
            fDue = -1;
            // fWake runs sendNextMessage, which may call wakeAt and so needs this lock to be free.
            lock.unlock();
            fWake();
            lock.lock();
        }
    }
    std::function<void()> fWake;
    std::mutex fLock;
    std::condition_variable fCondition;
    qint64 fDue = -1;
    bool fStopping = false;
    std::thread fThread;
};

void PostOfficeLog::writeStringToLog(const QString& text, bool isError)
{
    // Error lines get the "ERROR: " prefix.
    std::fprintf(stderr, "%s%s\n", isError ? "ERROR: " : "", text.toUtf8().constData());
}

void PostOfficeLog::writeCStringToLog(const char* text)
{
    // A null pointer is logged as an empty line.
    writeStringToLog(QString::fromUtf8(text ? text : ""));
}

PostOffice::PostOffice(PasswordUnscrambler unscrambler)
    : fPasswordUnscrambler(std::move(unscrambler)),
      fRetryTimer(std::make_unique<RetryTimer>([this] { sendNextMessage(); }))
{
    gPostOfficePtr = this;
}

PostOffice::~PostOffice()
{
    fRetryTimer.reset(); // outside the lock: a wake in progress takes it
    PostOffice* expected = this;
    gPostOfficePtr.compare_exchange_strong(expected, nullptr);
    std::shared_ptr<SMTP_Connection> connection;
    {
        std::lock_guard lock(fLock);
        // Moved out under the lock, so fCurrentConnectionPtr is already empty when the connection
        // is detached.
        connection = std::move(fCurrentConnectionPtr);
    }
    // A pending socket event may still hold the connection: it must find nobody to report to.
    if (connection)
        connection->detachPostOffice();
    connection.reset();
}

PostOffice* PostOffice::postOfficePtr()
{
    return gPostOfficePtr;
}

void PostOffice::setEnabled(bool enabled)
{
    std::lock_guard lock(fLock);
    fEnabled = enabled;
}

void PostOffice::setEmailLoggingEnabled(bool enabled)
{
    std::lock_guard lock(fLock);
    fLogEmailsSent = enabled;
}

void PostOffice::setSMTP_LoggingEnabled(bool enabled)
{
    std::lock_guard lock(fLock);
    fLog_SMTPCommands = enabled;
}

void PostOffice::setLogPtr(std::shared_ptr<PostOfficeLog> log)
{
    std::lock_guard lock(fLogLinesLock);
    fLogPtr = std::move(log);
}

void PostOffice::setSendersName(const QString& name, const QString& emailAddress)
{
    std::lock_guard lock(fLock);
    fSendersFullNamePtr = name;
    fSendersEmailAddressPtr = emailAddress;
}

void PostOffice::setOutgoingServerParameters(const std::optional<QVariantMap>& server, bool primaryServer)
{
    std::lock_guard lock(fLock);
    // Picks the flag and dictionary of the chosen server. Both are cleared first, so a rejected
    // dictionary leaves that server unusable.
    bool& valid = primaryServer ? fInitialized : fSecondaryServerAvailable;
    std::optional<QVariantMap>& stored = primaryServer ? fPrimaryServerDictionaryPtr : fSecondaryServerDictionaryPtr;
    valid = false;
    stored.reset();
    if (!server)
        return;
    QVariantMap copy = *server;
    const QVariant method = copy.value(QString::fromLatin1(kOutgoingServerAuthenticationMethod));
    // Requires a string name, a numeric port, a string user name, a connection type of normal, SSL
    // or TLS, and a known method; anything else is refused.
    if (!isString(copy.value(QString::fromLatin1(kOutgoingServerName))) ||
        !isNumber(copy.value(QString::fromLatin1(kOutgoingServerPort))) ||
        !isString(copy.value(QString::fromLatin1(kOutgoingServerUsername))) ||
        !isOneOf(copy.value(QString::fromLatin1(kOutgoingServerConnectionType)), {"normal", "SSL", "TLS"}) ||
        !isOneOf(method, {"none", "PLAIN", "LOGIN", "CRAM-MD5"}))
        return;
    // Only an authenticating method needs a password.
    if (method.toString().compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        const QString passwordKey = QString::fromLatin1(kOutgoingServerPassword);
        const QVariant password = copy.value(passwordKey);
        // A byte-array password goes through the unscrambler. With no unscrambler, or no result
        // from it, the password becomes an empty string and the server is still accepted.
        if (password.typeId() == QMetaType::QByteArray) {
            std::optional<QString> text;
            if (fPasswordUnscrambler)
                text = fPasswordUnscrambler(password.toByteArray());
            copy.insert(passwordKey, text.value_or(QString()));
        } else if (!isString(password)) {
            return;
        }
    }
    stored = std::move(copy);
    valid = true;
}

void PostOffice::sendMessage(const QVariant& body, const QVariant& subject, const QVariant& description,
    const QVariant& addressees, const QString& digestLine)
{
    if (const std::optional<QVariantMap> message =
            createMessageDictionary(body, subject, description, addressees, digestLine))
        sendMessageWithDictionary(*message);
}

std::optional<QVariantMap> PostOffice::createMessageDictionary(const QVariant& body, const QVariant& subject,
    const QVariant& description, const QVariant& addressees, const QString& digestLine) const
{
    std::lock_guard lock(fLock);
    // When sending is disabled or any of the three texts is missing, nothing is built, so
    // sendMessage sends nothing.
    if (!fEnabled || !isPresentString(body) || !isPresentString(subject) || !isPresentString(description))
        return std::nullopt;
    if (addressees.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = addressees.toList();
    // Each addressee must be a map holding a name. An empty list passes here and is refused in
    // sendMessageWithDictionary unless the message is a test.
    for (const QVariant& entry : list)
        if (entry.typeId() != QMetaType::QVariantMap || !entry.toMap().contains(QString::fromLatin1(kAddresseeName)))
            return std::nullopt;
    QVariantMap message;
    message.insert(QString::fromLatin1(kOutgoingMessageBody), body.toString());
    message.insert(QString::fromLatin1(kOutgoingMessageSubject), subject.toString());
    message.insert(QString::fromLatin1(kOutgoingMessageDescription), description.toString());
    message.insert(QString::fromLatin1(kOutgoingMessageAddresseeArray), list);
    if (!digestLine.isEmpty())
        message.insert(key(kOutgoingMessageDigestLine), digestLine);
    return message;
}

void PostOffice::sendMessageWithDictionary(const QVariantMap& message)
{
    std::lock_guard lock(fLock);
    // Before a primary server is set, or while sending is disabled, the message is dropped rather
    // than queued.
    if (!fInitialized || !fEnabled)
        return;
    const bool test = isTestMessage(message);
    if (!test && message.value(key(kOutgoingMessageAddresseeArray)).toList().isEmpty()) {
        writeStringToLog(
            QStringLiteral("Email notification %1not sent: there are no addressees.").arg(describedMessage(message)),
            false);
        return;
    }
    // The person waiting for a test e-mail gets it even when alerts fill the queue.
    if (!test && fOutgoingMessageArray.size() + (fCurrentMessageDictionaryPtr ? 1 : 0) >= fQueueLimit) {
        // The message being sent counts toward the limit. With a limit of 3, two queued messages
        // plus one being sent push the next event into the digest.
        addToDigest(message);
        // sendNextMessage also queues the digest once room has freed.
        sendNextMessage();
        return;
    }
    QVariantMap entry = message;
    if (!test && fSpool) {
        // Written to disk before it is queued, so a crash before delivery leaves it for setSpool
        // to resume.
        const QString id = fSpool->store(entry);
        if (id.isEmpty())
            writeStringToLog(
                QStringLiteral(
                    "Cannot write the e-mail notification to the spool folder %1: it is kept in memory only.")
                    .arg(fSpool->folder()),
                true);
        else
            entry.insert(key(MailSpool::kSpoolIDKey), id);
    }
    fOutgoingMessageArray.append(entry);
    sendNextMessage();
}

qint64 PostOffice::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

void PostOffice::setSpool(std::shared_ptr<MailSpool> spool)
{
    std::lock_guard lock(fLock);
    fSpool = std::move(spool);
    if (!fSpool)
        return;
    QStringList unreadable;
    const QList<QVariantMap> entries = fSpool->load(&unreadable);
    for (const QString& name : std::as_const(unreadable))
        writeStringToLog(
            QStringLiteral("The spooled e-mail notification %1 cannot be read: moved aside as %1.corrupt.").arg(name),
            true);
    int resumed = 0;
    for (const QVariantMap& entry : entries) {
        // The digest file goes back into the digest state; it is not queued as a message.
        if (entry.value(key(MailSpool::kSpoolIDKey)).toString() == kDigestID) {
            fDigestLines = entry.value(key(kDigestLinesKey)).toStringList();
            fDigestOverflow = entry.value(key(kDigestOverflowKey)).toLongLong();
            fDigestAddressees = entry.value(key(kDigestAddresseesKey)).toList();
            continue;
        }
        // After a restart every kept message is tried at once; its failures still count.
        QVariantMap message = entry;
        message.remove(key(kNextAttemptKey));
        fOutgoingMessageArray.append(message);
        ++resumed;
    }
    if (resumed > 0 || !fDigestLines.isEmpty())
        writeStringToLog(
            QStringLiteral("Resuming %1 e-mail notification(s) and %2 digest event(s) kept from before the restart.")
                .arg(resumed)
                .arg(fDigestLines.size() + fDigestOverflow),
            false);
    sendNextMessage();
}

void PostOffice::setRetryPolicy(const MailRetryPolicy& policy)
{
    std::lock_guard lock(fLock);
    fRetryPolicy = policy;
}

void PostOffice::setQueueLimit(int messages)
{
    std::lock_guard lock(fLock);
    // Values below 1 become 1.
    fQueueLimit = std::max(1, messages);
}

void PostOffice::resumeDelivery()
{
    std::lock_guard lock(fLock);
    // Clearing every queued message's wait time makes all of them due at once.
    for (QVariant& entry : fOutgoingMessageArray) {
        QVariantMap message = entry.toMap();
        message.remove(key(kNextAttemptKey));
        entry = message;
    }
    sendNextMessage();
}

int PostOffice::digestEventCount() const
{
    std::lock_guard lock(fLock);
    return int(fDigestLines.size() + fDigestOverflow);
}

void PostOffice::addToDigest(const QVariantMap& message)
{
    // Logged only for the first event of a digest, not for every event.
    if (fDigestLines.isEmpty() && fDigestOverflow == 0)
        writeStringToLog(
            QStringLiteral("The e-mail queue is full (%1 messages): further events go into one digest e-mail.")
                .arg(fQueueLimit),
            true);
    // Uses the caller's digest line; without one, the line is the current time followed by the
    // description.
    QString line = message.value(key(kOutgoingMessageDigestLine)).toString();
    if (line.isEmpty())
        line = QDateTime::currentDateTime().toString(Qt::ISODate) + QStringLiteral("  ") +
            message.value(key(kOutgoingMessageDescription)).toString();
    if (fDigestLines.size() < kMaxDigestLines)
        fDigestLines << line;
    else
        ++fDigestOverflow;
    // Only the latest message's addressees are kept, and the digest goes to them.
    fDigestAddressees = message.value(key(kOutgoingMessageAddresseeArray)).toList();
    // Saved after every event, so a restart keeps the digest.
    storeDigest();
}

void PostOffice::storeDigest()
{
    if (!fSpool)
        return;
    // An empty digest removes its file instead of storing it.
    if (fDigestLines.isEmpty() && fDigestOverflow == 0) {
        fSpool->remove(kDigestID);
        return;
    }
    QVariantMap entry;
    entry.insert(key(kDigestLinesKey), fDigestLines);
    entry.insert(key(kDigestOverflowKey), fDigestOverflow);
    entry.insert(key(kDigestAddresseesKey), fDigestAddressees);
    fSpool->store(entry, kDigestID);
}

void PostOffice::queueDigestIfRoom()
{
    // Waits for a free slot. The message in flight is not counted here, because sendNextMessage
    // clears it before calling this.
    if ((fDigestLines.isEmpty() && fDigestOverflow == 0) || fOutgoingMessageArray.size() >= fQueueLimit)
        return;
    // Example: 3 kept lines and 2 overflow give 5, a body with the three escaped lines and "...
    // and 2 further events".
    const qint64 count = fDigestLines.size() + fDigestOverflow;
    QString body = QStringLiteral(
        "\r\n<html><body><p>The e-mail queue was full: these %1 events were not mailed one by one.</p>\n<pre>\n")
                       .arg(count);
    for (const QString& line : std::as_const(fDigestLines))
        body += line.toHtmlEscaped() + QLatin1Char('\n');
    if (fDigestOverflow > 0)
        body += QStringLiteral("... and %1 further events\n").arg(fDigestOverflow);
    body += QStringLiteral("</pre></body></html>\r\n");
    QVariantMap message;
    message.insert(key(kOutgoingMessageBody), body);
    message.insert(key(kOutgoingMessageSubject), QStringLiteral("Corvane Monitor: digest of %1 events").arg(count));
    message.insert(key(kOutgoingMessageDescription), QStringLiteral("digest of %1 events").arg(count));
    message.insert(key(kOutgoingMessageAddresseeArray), fDigestAddressees);
    fDigestLines.clear();
    fDigestOverflow = 0;
    // The digest message is written before storeDigest removes the digest file, so a crash between
    // the two steps keeps the events at least once.
    if (fSpool) {
        const QString id = fSpool->store(message);
        if (!id.isEmpty())
            message.insert(key(MailSpool::kSpoolIDKey), id);
    }
    storeDigest();
    fOutgoingMessageArray.append(message);
}

void PostOffice::keepForRetry(QVariantMap message)
{
    const QString id = message.value(key(MailSpool::kSpoolIDKey)).toString();
    const QString described = describedMessage(message);
    // A cancelled message is dropped and its file removed instead of being rescheduled.
    if (fCancelRequested) {
        writeStringToLog(QStringLiteral("Email notification %1cancelled.").arg(described), false);
        if (fSpool)
            fSpool->remove(id);
        return;
    }
    const qint64 now = nowMs();
    // The count includes this attempt: the first failure gives 1, so the first retry waits
    // delays[0].
    const int failures = message.value(key(kFailedAttemptsKey), 0).toInt() + 1;
    // The first failure time is set once and carried forward, so giveUpAfter is measured from it.
    const qint64 firstFailure =
        message.contains(key(kFirstFailureKey)) ? message.value(key(kFirstFailureKey)).toLongLong() : now;
    const std::optional<qint64> next = fRetryPolicy.nextAttempt(failures, firstFailure, now);
    if (!next) {
        writeStringToLog(
            QStringLiteral("Email notification %1could not be delivered in %2 attempts since %3 - given up.")
                .arg(described)
                .arg(failures)
                .arg(QDateTime::fromMSecsSinceEpoch(firstFailure).toString(Qt::ISODate)),
            true);
        if (fSpool)
            fSpool->remove(id);
        return;
    }
    message.insert(key(kFailedAttemptsKey), failures);
    message.insert(key(kFirstFailureKey), firstFailure);
    message.insert(key(kNextAttemptKey), *next);
    // A message without a spool id, because its first write failed, stays in memory only.
    if (fSpool && !id.isEmpty())
        fSpool->store(message, id);
    writeStringToLog(QStringLiteral("Email notification %1will be tried again at %2.")
                         .arg(described, QDateTime::fromMSecsSinceEpoch(*next).toString(Qt::ISODate)),
        false);
    // Appended at the end, behind any messages queued in the meantime.
    fOutgoingMessageArray.append(message);
}

void PostOffice::cancelMessageDelivery()
{
    std::shared_ptr<SMTP_Connection> connection;
    {
        std::lock_guard lock(fLock);
        connection = fCurrentConnectionPtr;
        // keepForRetry reads this flag when the cancelled connection reports its failure.
        if (connection)
            fCancelRequested = true;
        if (!connection) {
            // With nothing in flight there is nothing to cancel, so the queue is just started.
            sendNextMessage();
            return;
        }
    }
    // Outside the lock: the connection reports back into the post office while it closes.
    connection->cancel();
}

void PostOffice::sendNextMessage()
{
    std::lock_guard lock(fLock);
    // Only one connection at a time; sendMessageCleanup calls back here when the current one ends.
    if (fCurrentConnectionPtr)
        return;
    // The previous message is finished. Clearing it lets the queue limit count only queued
    // messages.
    fCurrentMessageDictionaryPtr.reset();
    if (!fInitialized || !fEnabled)
        return; // kept until the settings allow sending
    // The digest is appended before the scan, so due messages that were queued earlier go first.
    queueDigestIfRoom();
    // The first message that is due; messages waiting for a retry wake the queue when they are.
    const qint64 now = nowMs();
    std::optional<qint64> earliest;
    for (qsizetype i = 0; i < fOutgoingMessageArray.size(); ++i) {
        const QVariantMap message = fOutgoingMessageArray.at(i).toMap();
        const QVariant next = message.value(key(kNextAttemptKey));
        // A message whose next attempt lies in the future is skipped, and earliest keeps the
        // soonest such time.
        if (next.isValid() && next.toLongLong() > now) {
            earliest = std::min(earliest.value_or(next.toLongLong()), next.toLongLong());
            continue;
        }
        fOutgoingMessageArray.removeAt(i);
        fCurrentMessageDictionaryPtr = message;
        // Every message starts on the primary server with no cancel pending.
        fUsePrimaryServer = true;
        fCancelRequested = false;
        startSendingCurrentMessage();
        return;
    }
    // Reached only when no message was due; the timer calls sendNextMessage again at that time.
    if (earliest)
        fRetryTimer->wakeAt(*earliest);
}

void PostOffice::startSendingCurrentMessage()
{
    std::lock_guard lock(fLock);
    // Prevents a second start while a connection exists, or a start without a message.
    if (fCurrentConnectionPtr || !fCurrentMessageDictionaryPtr)
        return;
    const QVariant description = fCurrentMessageDictionaryPtr->value(QString::fromLatin1(kOutgoingMessageDescription));
    const QString described = isString(description) ? QStringLiteral("(%1) ").arg(description.toString()) : QString();
    writeStringToLog(QStringLiteral("Sending email notification %1to %2 server.").arg(described, serverWord()), false);
    // The secondary dictionary is used only after retryCurrentMessage has switched servers.
    fCurrentConnectionPtr = SMTP_Connection::create(this,
        fUsePrimaryServer ? fPrimaryServerDictionaryPtr : fSecondaryServerDictionaryPtr, *fCurrentMessageDictionaryPtr);
    fCurrentConnectionPtr->setSendersName(fSendersFullNamePtr, fSendersEmailAddressPtr);
    // This local reference keeps the connection alive through sendMessage, even if a report back
    // during the call resets fCurrentConnectionPtr.
    std::shared_ptr<SMTP_Connection> connection = fCurrentConnectionPtr;
    connection->sendMessage();
}

bool PostOffice::retryCurrentMessage()
{
    std::lock_guard lock(fLock);
    // Each message gets one fallback: a failure on the primary moves to a valid secondary, and a
    // failure on the secondary ends the attempt. True means a new attempt is already running.
    if (fUsePrimaryServer) {
        if (fSecondaryServerAvailable) {
            writeStringToLog(
                QStringLiteral(
                    "Error sending email using primary SMTP server - retrying using alternate SMTP server.\n"),
                true);
            fUsePrimaryServer = false;
            startSendingCurrentMessage();
            return true;
        }
        writeStringToLog(QStringLiteral("Error sending email using primary SMTP server - no valid secondary SMTP "
                                        "server - email notification not sent.\n"),
            true);
        return false;
    }
    writeStringToLog(
        QStringLiteral("Error sending email using alternate SMTP server - email notification not sent.\n"), true);
    return false;
}

void PostOffice::sendMessageCleanup()
{
    std::lock_guard lock(fLock);
    bool sent = false;
    if (fCurrentConnectionPtr) {
        // Read before the reset, because the connection is released right after.
        sent = fCurrentConnectionPtr->messageSent();
        fCurrentConnectionPtr.reset();
        if (!sent) {
            // A fallback attempt is now running with the same message, and this cleanup runs again
            // when it ends.
            if (retryCurrentMessage())
                return;
            // Test messages are not rescheduled. Other messages go to keepForRetry, which may give
            // them up.
            if (fCurrentMessageDictionaryPtr && !isTestMessage(*fCurrentMessageDictionaryPtr))
                keepForRetry(*fCurrentMessageDictionaryPtr);
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kMessageCompleteNotification), this);
            sendNextMessage();
            return;
        }
    }
    if (sent) {
        writeStringToLog(QStringLiteral("Sent email successfully using %1 server.").arg(serverWord()), false);
        if (fSpool && fCurrentMessageDictionaryPtr)
            fSpool->remove(fCurrentMessageDictionaryPtr->value(key(MailSpool::kSpoolIDKey)).toString());
        // The server is back: what waits for a retry goes now, in its order.
        for (QVariant& entry : fOutgoingMessageArray) {
            QVariantMap message = entry.toMap();
            // Only messages that had a wait time are written back.
            if (message.remove(key(kNextAttemptKey)) > 0)
                entry = message;
        }
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kMessageCompleteNotification), this);
    }
    // Also reached with no connection, which just starts the queue.
    sendNextMessage();
}

void PostOffice::handleStateChange(int state, int)
{
    // Only state 0 ends a send; other states and the second value are ignored.
    if (state == 0)
        sendMessageCleanup();
}

void PostOffice::handleMessageSent(bool sent)
{
    bool primary;
    {
        std::lock_guard lock(fLock);
        // Read under the lock and posted after it is released, so observers do not run under
        // fLock.
        primary = fUsePrimaryServer;
    }
    QVariantMap info;
    info.insert(QString::fromLatin1(kMessageSentKey), sent);
    info.insert(QString::fromLatin1(kPrimaryServerUsedKey), primary);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kMessageSentNotification), this, info);
}

void PostOffice::writeStringToLog(const QString& text, bool isError)
{
    // Lines join one queue in the order they are made; a thread inside the post office leaves
    // them there until it releases the lock, so a log sink never runs under it.
    {
        std::lock_guard lock(fLogLinesLock);
        fPendingLogLines.emplace_back(text, isError);
    }
    if (!fLock.heldByThisThread())
        writePendingLogLines();
}

void PostOffice::writePendingLogLines()
{
    // fLogWriterLock lets one thread write at a time, so lines reach the sink in queue order even
    // when several threads flush.
    std::lock_guard writer(fLogWriterLock);
    // Loops because other threads may add lines while a batch is being written.
    for (;;) {
        std::deque<std::pair<QString, bool>> lines;
        std::shared_ptr<PostOfficeLog> log;
        {
            std::lock_guard lock(fLogLinesLock);
            if (fPendingLogLines.empty())
                return;
            lines.swap(fPendingLogLines);
            log = fLogPtr;
        }
        // With no sink set, the batch is discarded.
        if (log)
            for (const auto& [text, isError] : lines)
                log->writeStringToLog(text, isError);
    }
}

void PostOffice::writeSMTP_StringToLog(const QString& text, bool fromServer)
{
    bool enabled;
    {
        std::lock_guard lock(fLock);
        // The flag is read under fLock, and the lock is released before writing, so this method's
        // own lock does not hold the line back.
        enabled = fLog_SMTPCommands;
    }
    if (enabled)
        writeStringToLog((fromServer ? QStringLiteral("SERVER: ") : QStringLiteral("CLIENT: ")) + text, false);
}

bool PostOffice::isInitialized() const
{
    std::lock_guard lock(fLock);
    return fInitialized;
}

bool PostOffice::secondaryServerAvailable() const
{
    std::lock_guard lock(fLock);
    return fSecondaryServerAvailable;
}

int PostOffice::queuedMessageCount() const
{
    std::lock_guard lock(fLock);
    return int(fOutgoingMessageArray.size());
}

bool PostOffice::isSending() const
{
    std::lock_guard lock(fLock);
    return fCurrentConnectionPtr != nullptr;
}
