#include "notify/PostOffice.h"

#include "notify/SMTP_Connection.h"
#include "platform/NotificationCenter.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<PostOffice*> gPostOfficePtr{nullptr};
std::mutex gPasswordUnscramblerLock;
PostOffice::PasswordUnscrambler gPasswordUnscrambler;

bool isString(const QVariant& v) { return v.typeId() == QMetaType::QString; }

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

bool isPresentString(const QVariant& v) { return isString(v) && !v.toString().isNull(); }

} // namespace

void PostOfficeLog::writeStringToLog(const QString& text, bool isError)
{
    std::fprintf(stderr, "%s%s\n", isError ? "ERROR: " : "", text.toUtf8().constData());
}

void PostOfficeLog::writeCStringToLog(const char* text)
{
    writeStringToLog(QString::fromUtf8(text ? text : ""));
}

PostOffice::PostOffice() { gPostOfficePtr = this; }

PostOffice::~PostOffice()
{
    PostOffice* expected = this;
    gPostOfficePtr.compare_exchange_strong(expected, nullptr);
    std::shared_ptr<SMTP_Connection> connection;
    {
        std::lock_guard lock(fLock);
        connection = std::move(fCurrentConnectionPtr);
    }
    connection.reset();
}

PostOffice* PostOffice::postOfficePtr() { return gPostOfficePtr; }

void PostOffice::setPasswordUnscrambler(PasswordUnscrambler unscrambler)
{
    std::lock_guard lock(gPasswordUnscramblerLock);
    gPasswordUnscrambler = std::move(unscrambler);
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
    bool& valid = primaryServer ? fInitialized : fSecondaryServerAvailable;
    std::optional<QVariantMap>& stored = primaryServer ? fPrimaryServerDictionaryPtr : fSecondaryServerDictionaryPtr;
    valid = false;
    stored.reset();
    if (!server)
        return;
    QVariantMap copy = *server;
    const QVariant method = copy.value(QString::fromLatin1(kOutgoingServerAuthenticationMethod));
    if (!isString(copy.value(QString::fromLatin1(kOutgoingServerName)))
        || !isNumber(copy.value(QString::fromLatin1(kOutgoingServerPort)))
        || !isString(copy.value(QString::fromLatin1(kOutgoingServerUsername)))
        || !isOneOf(copy.value(QString::fromLatin1(kOutgoingServerConnectionType)), {"normal", "SSL", "TLS"})
        || !isOneOf(method, {"none", "PLAIN", "LOGIN", "CRAM-MD5"}))
        return;
    if (method.toString().compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        const QString passwordKey = QString::fromLatin1(kOutgoingServerPassword);
        const QVariant password = copy.value(passwordKey);
        if (password.typeId() == QMetaType::QByteArray) {
            std::optional<QString> text;
            {
                std::lock_guard unscramblerLock(gPasswordUnscramblerLock);
                if (gPasswordUnscrambler)
                    text = gPasswordUnscrambler(password.toByteArray());
            }
            copy.insert(passwordKey, text.value_or(QString()));
        } else if (!isString(password)) {
            return;
        }
    }
    stored = std::move(copy);
    valid = true;
}

void PostOffice::sendMessage(const QVariant& body, const QVariant& subject, const QVariant& description, const QVariant& addressees)
{
    if (const std::optional<QVariantMap> message = createMessageDictionary(body, subject, description, addressees))
        sendMessageWithDictionary(*message);
}

std::optional<QVariantMap> PostOffice::createMessageDictionary(const QVariant& body, const QVariant& subject,
                                                               const QVariant& description, const QVariant& addressees) const
{
    std::lock_guard lock(fLock);
    if (!fEnabled || !isPresentString(body) || !isPresentString(subject) || !isPresentString(description))
        return std::nullopt;
    if (addressees.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = addressees.toList();
    for (const QVariant& entry : list)
        if (entry.typeId() != QMetaType::QVariantMap || !entry.toMap().contains(QString::fromLatin1(kAddresseeName)))
            return std::nullopt;
    QVariantMap message;
    message.insert(QString::fromLatin1(kOutgoingMessageBody), body.toString());
    message.insert(QString::fromLatin1(kOutgoingMessageSubject), subject.toString());
    message.insert(QString::fromLatin1(kOutgoingMessageDescription), description.toString());
    message.insert(QString::fromLatin1(kOutgoingMessageAddresseeArray), list);
    return message;
}

void PostOffice::sendMessageWithDictionary(const QVariantMap& message)
{
    std::lock_guard lock(fLock);
    if (!fInitialized || !fEnabled)
        return;
    fOutgoingMessageArray.append(message);
    sendNextMessage();
}

void PostOffice::cancelMessageDelivery()
{
    std::shared_ptr<SMTP_Connection> connection;
    {
        std::lock_guard lock(fLock);
        connection = fCurrentConnectionPtr;
        if (!connection) {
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
    if (fCurrentConnectionPtr)
        return;
    fCurrentMessageDictionaryPtr.reset();
    if (fOutgoingMessageArray.isEmpty())
        return;
    fCurrentMessageDictionaryPtr = fOutgoingMessageArray.takeFirst().toMap();
    fUsePrimaryServer = true;
    startSendingCurrentMessage();
}

void PostOffice::startSendingCurrentMessage()
{
    std::lock_guard lock(fLock);
    if (fCurrentConnectionPtr || !fCurrentMessageDictionaryPtr)
        return;
    const QVariant description = fCurrentMessageDictionaryPtr->value(QString::fromLatin1(kOutgoingMessageDescription));
    const QString described = isString(description) ? QStringLiteral("(%1) ").arg(description.toString()) : QString();
    writeStringToLog(QStringLiteral("Sending email notification %1to %2 server.").arg(described, serverWord()), false);
    fCurrentConnectionPtr = SMTP_Connection::create(fUsePrimaryServer ? fPrimaryServerDictionaryPtr : fSecondaryServerDictionaryPtr,
                                                    *fCurrentMessageDictionaryPtr);
    fCurrentConnectionPtr->setSendersName(fSendersFullNamePtr, fSendersEmailAddressPtr);
    std::shared_ptr<SMTP_Connection> connection = fCurrentConnectionPtr;
    connection->sendMessage();
}

bool PostOffice::retryCurrentMessage()
{
    std::lock_guard lock(fLock);
    if (fUsePrimaryServer) {
        if (fSecondaryServerAvailable) {
            writeStringToLog(QStringLiteral("Error sending email using primary SMTP server - retrying using alternate SMTP server.\n"), true);
            fUsePrimaryServer = false;
            startSendingCurrentMessage();
            return true;
        }
        writeStringToLog(QStringLiteral("Error sending email using primary SMTP server - no valid secondary SMTP server - email notification not sent.\n"), true);
        return false;
    }
    writeStringToLog(QStringLiteral("Error sending email using alternate SMTP server - email notification not sent.\n"), true);
    return false;
}

void PostOffice::sendMessageCleanup()
{
    std::lock_guard lock(fLock);
    bool sent = false;
    if (fCurrentConnectionPtr) {
        sent = fCurrentConnectionPtr->messageSent();
        fCurrentConnectionPtr.reset();
        if (!sent) {
            if (retryCurrentMessage())
                return;
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kMessageCompleteNotification), this);
            sendNextMessage();
            return;
        }
    }
    if (sent) {
        writeStringToLog(QStringLiteral("Sent email successfully using %1 server.").arg(serverWord()), false);
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kMessageCompleteNotification), this);
    }
    sendNextMessage();
}

void PostOffice::handleStateChange(int state, int)
{
    if (state == 0)
        sendMessageCleanup();
}

void PostOffice::handleMessageSent(bool sent)
{
    bool primary;
    {
        std::lock_guard lock(fLock);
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
    std::lock_guard writer(fLogWriterLock);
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
