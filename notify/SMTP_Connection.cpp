#include "notify/SMTP_Connection.h"

#include "notify/MailFormat.h"
#include "notify/PostOffice.h"
#include "platform/DispatchQueue.h"
#include "util/Conversions.h"

#include <QMessageAuthenticationCode>

#include <atomic>
#include <cctype>

namespace {

std::atomic<double> gSMTP_SocketTimeout{10.0};
std::atomic<double> gSMTP_ConnectTimeout{30.0};

constexpr const char* kEHLO_Domain = "localhost.localnet";
const char* const kAuthenticationMechanismNames[] = {"none", "PLAIN", "LOGIN", "CRAM-MD5"};
constexpr qsizetype kMaxCommandLength = 1024;

PostOffice* postOffice()
{
    return PostOffice::postOfficePtr();
}

void logClientLine(const QString& text)
{
    if (PostOffice* office = postOffice())
        office->writeSMTP_StringToLog(text, false);
}

QString trimLineEnds(QString text)
{
    while (!text.isEmpty() && (text.back() == QLatin1Char('\r') || text.back() == QLatin1Char('\n')))
        text.chop(1);
    while (!text.isEmpty() && (text.front() == QLatin1Char('\r') || text.front() == QLatin1Char('\n')))
        text.remove(0, 1);
    return text;
}

// An address that could end the command line it is placed in is refused.
bool isSafeAddress(const QString& address)
{
    for (QChar c : address)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0) || c == QLatin1Char('<') ||
            c == QLatin1Char('>'))
            return false;
    return true;
}

int connectionTypeFromSettings(const QVariant& value)
{
    const QString type = value.typeId() == QMetaType::QString ? value.toString() : QString();
    if (type.compare(QLatin1String("SSL"), Qt::CaseInsensitive) == 0)
        return 1;
    if (type.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
        return 2;
    return 0;
}

int authenticationTypeFromSettings(const QVariant& value)
{
    const QString method = value.typeId() == QMetaType::QString ? value.toString() : QString();
    for (int i = 1; i < 4; ++i)
        if (method.compare(QLatin1String(kAuthenticationMechanismNames[i]), Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

} // namespace

void SMTP_Connection::setSocketTimeout(double seconds)
{
    gSMTP_SocketTimeout = seconds;
}
double SMTP_Connection::socketTimeout()
{
    return gSMTP_SocketTimeout;
}
void SMTP_Connection::setConnectTimeout(double seconds)
{
    gSMTP_ConnectTimeout = seconds;
}
double SMTP_Connection::connectTimeout()
{
    return gSMTP_ConnectTimeout;
}

std::shared_ptr<SMTP_Connection> SMTP_Connection::create(
    const std::optional<QVariantMap>& server, const QVariantMap& message)
{
    return std::shared_ptr<SMTP_Connection>(new SMTP_Connection(server, message));
}

SMTP_Connection::SMTP_Connection(const std::optional<QVariantMap>& server, const QVariantMap& message)
    : fServerDictionaryPtr(server), fMessageDictionaryPtr(message)
{
    if (fServerDictionaryPtr) {
        const QVariantMap& s = *fServerDictionaryPtr;
        const QVariant name = s.value(QString::fromLatin1(kOutgoingServerName));
        if (name.typeId() == QMetaType::QString)
            fServerNameStringPtr = name.toString();
        bool ok = false;
        const qlonglong port = s.value(QString::fromLatin1(kOutgoingServerPort)).toLongLong(&ok);
        fServerPortNumber = (ok && port > 0 && port <= 65535) ? quint16(port) : 0;
        fConnectionType = connectionTypeFromSettings(s.value(QString::fromLatin1(kOutgoingServerConnectionType)));
        fAuthenticationType =
            authenticationTypeFromSettings(s.value(QString::fromLatin1(kOutgoingServerAuthenticationMethod)));
    }
    fRecipientArrayPtr = fMessageDictionaryPtr.value(QString::fromLatin1(kOutgoingMessageAddresseeArray)).toList();
    fNumberOfRecipients = quint32(fRecipientArrayPtr.size());
}

SMTP_Connection::~SMTP_Connection()
{
    cleanupSocket();
}

void SMTP_Connection::setSendersName(const QString& name, const QString& emailAddress)
{
    std::lock_guard lock(fMachineLock);
    fSendersNamePtr = name;
    fSendersEmailAddressPtr = emailAddress;
}

bool SMTP_Connection::sendMessage()
{
    std::lock_guard lock(fMachineLock);
    if (fCurrentState != 0 || fSocketPtr)
        return false;
    fMessageSent = false;
    fSocketPtr = AsyncSocket::create(weak_from_this());
    if (!fSocketPtr)
        return false;
    fNextState = 1;
    goToNextState();
    return true;
}

void SMTP_Connection::cancel()
{
    std::lock_guard lock(fMachineLock);
    if (fCurrentState == 0 && !fSocketPtr)
        return; // finished or never started: nothing to close
    fNextState = 20;
    goToNextState();
}

void SMTP_Connection::cleanupSocket()
{
    fIndexOfNextRecipient = 0;
    if (fSocketPtr) {
        fSocketPtr->setDelegate({});
        fSocketPtr->disconnect();
        fSocketPtr.reset();
    }
}

void SMTP_Connection::report()
{
    if (PostOffice* office = postOffice())
        office->handleStateChange(fCurrentState, fCurrentError);
}

void SMTP_Connection::queueRead()
{
    if (fSocketPtr)
        fSocketPtr->readDataWithTimeout(gSMTP_SocketTimeout, 0);
}

void SMTP_Connection::writeCStringToSocket(const QByteArray& line, const char* logAs)
{
    logClientLine(logAs ? QString::fromLatin1(logAs) : trimLineEnds(QString::fromUtf8(line)));
    if (fSocketPtr)
        fSocketPtr->writeData(line, gSMTP_SocketTimeout, 0);
    else if (fWithoutSocket)
        fWrittenWithoutSocket += line;
}

void SMTP_Connection::goToNextState()
{
    std::shared_ptr<SMTP_Connection> self = shared_from_this(); // the post office may let go of us meanwhile
    std::lock_guard lock(fMachineLock);

    if (fCurrentError != kSMTP_NoError) {
        fCurrentState = fNextState;
        bool closeConnection = false;
        if (fCurrentState == 20) {
            fNextState = 21;
            closeConnection = true;
        } else if (fCurrentState == 3) {
            // The server did not take EHLO: fall back to HELO and treat its reply like EHLO's.
            queueRead();
            writeCStringToSocket(QByteArray("HELO ") + kEHLO_Domain + "\r\n");
            fCurrentState = 4;
            fNextState = 4;
            report();
            fCurrentError = kSMTP_NoError;
            return;
        } else {
            writeErrorToLog(SocketError{
                QString::fromLatin1(kSMTP_ResponseErrorDomain), fServerResponseCode, fServerResponseStringPtr});
            closeConnection = true;
        }
        report();
        fCurrentError = kSMTP_NoError;
        if (closeConnection && (fWithoutSocket || (fSocketPtr && fSocketPtr->isConnected())))
            fNextState = 20;
    }

    for (;;) {
        fCurrentState = fNextState;
        const Step step = handleState(fCurrentState);
        report();
        if (step == Step::Failed) {
            fCurrentError = kSMTP_NoError;
            fNextState = 20;
            continue;
        }
        if (step == Step::Wait)
            return;
    }
}

SMTP_Connection::Step SMTP_Connection::handleState(int state)
{
    switch (state) {
    case 0:
        return Step::Wait;
    case 1: {
        SocketError error;
        if (fServerNameStringPtr.isEmpty() || fServerPortNumber == 0 || !fSocketPtr ||
            !fSocketPtr->connectToHost(fServerNameStringPtr, fServerPortNumber, &error, gSMTP_ConnectTimeout)) {
            writeErrorToLog(error);
            fCurrentError = kSMTP_CannotConnect;
            fNextState = 21;
            return Step::Loop;
        }
        fNextState = 2;
        queueRead(); // the greeting
        return Step::Wait;
    }
    case 2:
    case 9:
        queueRead();
        writeCStringToSocket(QByteArray("EHLO ") + kEHLO_Domain + "\r\n");
        fNextState = state == 2 ? 3 : 7;
        return Step::Wait;
    case 3:
    case 4:
    case 5:
        return handleReplyToEHLO();
    case 6: {
        logClientLine(QStringLiteral("Starting %1 connection.")
                          .arg(fConnectionType == 1 ? QStringLiteral("SSL") : QStringLiteral("TLS")));
        QVariantMap settings;
        settings.insert(QString::fromLatin1(kGCDAsyncSocketManuallyEvaluateTrust), true);
        settings.insert(QString::fromLatin1(kCFStreamSSLPeerName), fServerNameStringPtr);
        const QString caFile = fServerDictionaryPtr
            ? fServerDictionaryPtr->value(QString::fromLatin1(kOutgoingServerCAFile)).toString()
            : QString();
        if (!caFile.isEmpty())
            settings.insert(QString::fromLatin1(kAsyncSocketExtraCAFile), caFile);
        if (fSocketPtr)
            fSocketPtr->startTLS(settings);
        fNextState = 9;
        return Step::Wait;
    }
    case 7:
    case 8:
        return chooseAuthentication();
    case 10:
    case 11: {
        const QVariant value = fServerDictionaryPtr
            ? fServerDictionaryPtr->value(
                  QString::fromLatin1(state == 10 ? kOutgoingServerUsername : kOutgoingServerPassword))
            : QVariant();
        if (value.typeId() != QMetaType::QString)
            return Step::Failed;
        const QByteArray encoded = value.toString().toUtf8().toBase64();
        if (encoded.size() > kMaxCommandLength)
            return Step::Failed;
        queueRead();
        writeCStringToSocket(encoded + "\r\n", state == 10 ? "[user name hidden]" : "[password hidden]");
        fNextState = state == 10 ? 11 : 13;
        return Step::Wait;
    }
    case 12:
        return sendCRAM_MD5Response();
    case 13:
        fNextState = 14;
        return Step::Loop;
    case 14:
        if (!isSafeAddress(fSendersEmailAddressPtr))
            return Step::Failed;
        queueRead();
        writeCStringToSocket("MAIL FROM:<" + fSendersEmailAddressPtr.toUtf8() + ">\r\n");
        fNextState = 15;
        return Step::Wait;
    case 15: {
        if (fIndexOfNextRecipient >= fNumberOfRecipients) {
            fNextState = 16;
            return Step::Loop;
        }
        const QVariantMap recipient = fRecipientArrayPtr.value(fIndexOfNextRecipient).toMap();
        const QVariant address = recipient.value(QString::fromLatin1(kAddresseeAddress));
        if (address.typeId() != QMetaType::QString || !isSafeAddress(address.toString()))
            return Step::Failed;
        queueRead();
        writeCStringToSocket("RCPT TO:<" + address.toString().toUtf8() + ">\r\n");
        ++fIndexOfNextRecipient;
        fNextState = 15;
        return Step::Wait;
    }
    case 16:
        queueRead();
        writeCStringToSocket("DATA\r\n");
        fNextState = 17;
        return Step::Wait;
    case 17:
        return sendContent();
    case 18:
        fMessageSent = true;
        fNextState = 19;
        return Step::Loop;
    case 19:
        queueRead();
        writeCStringToSocket("QUIT\r\n");
        fNextState = 20;
        return Step::Wait;
    case 20:
        fNextState = 21;
        if (fSocketPtr && fSocketPtr->isConnected()) {
            fSocketPtr->disconnect();
            return Step::Wait; // the disconnected event runs the machine again
        }
        return Step::Loop;
    case 21:
        fNextState = 0;
        fCurrentError = kSMTP_NoError;
        if (PostOffice* office = postOffice())
            office->handleMessageSent(fMessageSent);
        cleanupSocket();
        return Step::Loop;
    default:
        return Step::Failed;
    }
}

SMTP_Connection::Step SMTP_Connection::handleReplyToEHLO()
{
    if (fConnectionType == 0) {
        fNextState = 7;
        return Step::Loop;
    }
    if (!fServerResponseStringPtr.contains(QLatin1String("STARTTLS"), Qt::CaseInsensitive)) {
        queueRead(); // the rest of the reply
        fCurrentState = 5;
        return Step::Wait;
    }
    queueRead();
    writeCStringToSocket("STARTTLS\r\n");
    fNextState = 6;
    return Step::Wait;
}

SMTP_Connection::Step SMTP_Connection::chooseAuthentication()
{
    if (fAuthenticationType == 0) {
        fNextState = 14;
        return Step::Loop;
    }
    const QLatin1String mechanism(kAuthenticationMechanismNames[fAuthenticationType]);
    if (!fServerResponseStringPtr.contains(mechanism, Qt::CaseInsensitive)) {
        queueRead(); // the rest of the reply
        fCurrentState = 8;
        return Step::Wait;
    }
    switch (fAuthenticationType) {
    case 1: {
        // RFC 4616 with an empty authorisation identity.
        const QByteArray user =
            fServerDictionaryPtr->value(QString::fromLatin1(kOutgoingServerUsername)).toString().toUtf8();
        const QByteArray password =
            fServerDictionaryPtr->value(QString::fromLatin1(kOutgoingServerPassword)).toString().toUtf8();
        QByteArray message(1, '\0');
        if (user.size() < 1023)
            message += user;
        message += '\0';
        if (message.size() + password.size() <= 1023)
            message += password;
        const QByteArray line = "AUTH PLAIN " + message.toBase64() + "\r\n";
        if (line.size() > kMaxCommandLength)
            return Step::Failed;
        queueRead();
        writeCStringToSocket(line, "AUTH PLAIN [hidden]");
        fNextState = 13;
        return Step::Wait;
    }
    case 2:
        queueRead();
        writeCStringToSocket("AUTH LOGIN\r\n");
        fNextState = 10;
        return Step::Wait;
    default:
        queueRead();
        writeCStringToSocket("AUTH CRAM-MD5\r\n");
        fNextState = 12;
        return Step::Wait;
    }
}

SMTP_Connection::Step SMTP_Connection::sendCRAM_MD5Response()
{
    // RFC 2195: the challenge is the Base64 text after "334 ".
    const QString password = fServerDictionaryPtr
        ? fServerDictionaryPtr->value(QString::fromLatin1(kOutgoingServerPassword)).toString()
        : QString();
    const QVariant user =
        fServerDictionaryPtr ? fServerDictionaryPtr->value(QString::fromLatin1(kOutgoingServerUsername)) : QVariant();
    if (password.isEmpty() || user.typeId() != QMetaType::QString)
        return Step::Failed;
    const QString lastPiece = trimLineEnds(fServerResponseStringPtr.split(QLatin1Char(' ')).last());
    const auto decoded = QByteArray::fromBase64Encoding(lastPiece.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Step::Failed;
    const QByteArray digest =
        QMessageAuthenticationCode::hash(*decoded, password.toUtf8(), QCryptographicHash::Md5).toHex();
    const QByteArray joined = user.toString().toUtf8() + ' ' + digest;
    if (joined.size() > kMaxCommandLength)
        return Step::Failed;
    queueRead();
    writeCStringToSocket(joined.toBase64() + "\r\n", "[CRAM-MD5 response hidden]");
    fNextState = 13;
    return Step::Wait;
}

SMTP_Connection::Step SMTP_Connection::sendContent()
{
    queueRead(); // the reply to the message

    QList<QByteArray> recipients;
    for (const QVariant& entry : std::as_const(fRecipientArrayPtr)) {
        const QVariantMap recipient = entry.toMap();
        const QString address = recipient.value(QString::fromLatin1(kAddresseeAddress)).toString();
        if (!address.isEmpty())
            recipients << FormatMailbox(
                recipient.value(QString::fromLatin1(kAddresseeName)).toString(), address, false);
    }
    if (recipients.isEmpty())
        return Step::Failed;

    QString subject =
        StripLineBreaks(fMessageDictionaryPtr.value(QString::fromLatin1(kOutgoingMessageSubject)).toString()).trimmed();
    QByteArray subjectField;
    const QVariant asciiOnly =
        fServerDictionaryPtr ? fServerDictionaryPtr->value(QString::fromLatin1(kRequiresASCII_Subject)) : QVariant();
    if (asciiOnly.typeId() == QMetaType::Bool && asciiOnly.toBool()) {
        subject = ConvertQuotesToASCII_Quotes(subject);
        for (QChar& c : subject)
            if (c.unicode() > 0x7E || c.unicode() < 0x20)
                c = QLatin1Char('?');
        subjectField = subject.toLatin1();
    } else {
        subjectField = EncodeSubjectWords(subject);
    }

    // Long address lists and subjects are folded: servers refuse lines beyond 998 octets.
    writeCStringToSocket(
        FoldHeaderField("From", FormatMailbox(fSendersNamePtr, fSendersEmailAddressPtr, true)) + "\r\n");
    writeCStringToSocket(FoldHeaderField("To", recipients.join(", ")) + "\r\n");
    writeCStringToSocket("MIME-Version: 1.0\r\n");
    writeCStringToSocket("Content-Type: text/html; charset=utf-8\r\n");
    writeCStringToSocket("Content-Transfer-Encoding: quoted-printable\r\n");
    writeCStringToSocket("Date: " + SMTP_DateString(QDateTime::currentDateTime()).toUtf8() + "\r\n");
    writeCStringToSocket("Message-ID: " + MakeMessageID() + "\r\n");
    writeCStringToSocket(FoldHeaderField("Subject", subjectField) + "\r\n");

    // The composed body begins with the line end that closes the header block.
    QByteArray body = fMessageDictionaryPtr.value(QString::fromLatin1(kOutgoingMessageBody)).toString().toUtf8();
    if (body.startsWith("\r\n"))
        body.remove(0, 2);
    else if (body.startsWith('\n'))
        body.remove(0, 1);
    QByteArray encodedBody = EncodeQuotedPrintable(body);
    if (!encodedBody.isEmpty() && !encodedBody.endsWith("\r\n"))
        encodedBody += "\r\n";
    writeCStringToSocket("\r\n" + DotStuff(encodedBody));
    writeCStringToSocket(".\r\n");
    fNextState = 18;
    return Step::Wait;
}

void SMTP_Connection::socketDidConnectToHost(AsyncSocket*, const QString&, quint16)
{
    logClientLine(QStringLiteral("Connected to server"));
}

namespace {

// A reply is complete when its last line ends and is not a continuation line ("250-...").
bool isCompleteReply(const QByteArray& data)
{
    if (data.size() > 65536)
        return true; // no server sends that much; let the interpretation judge it
    if (!data.endsWith('\n'))
        return false;
    QByteArray body = data.chopped(1);
    if (body.endsWith('\r'))
        body.chop(1);
    const QByteArray lastLine = body.mid(body.lastIndexOf('\n') + 1);
    const bool continuation = lastLine.size() >= 4 && std::isdigit(static_cast<unsigned char>(lastLine[0])) &&
        std::isdigit(static_cast<unsigned char>(lastLine[1])) &&
        std::isdigit(static_cast<unsigned char>(lastLine[2])) && lastLine[3] == '-';
    return !continuation;
}

} // namespace

void SMTP_Connection::socketDidReadData(AsyncSocket*, const QByteArray& data, long)
{
    std::lock_guard lock(fMachineLock);
    // A reply may arrive in pieces: wait for its last line before judging it.
    fPartialReply += data;
    if (!isCompleteReply(fPartialReply)) {
        queueRead();
        return;
    }
    fServerResponseDataPtr = std::exchange(fPartialReply, QByteArray());
    fServerResponseStringPtr = QString::fromUtf8(fServerResponseDataPtr);
    if (PostOffice* office = postOffice()) {
        QString shown = fServerResponseStringPtr;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        office->writeSMTP_StringToLog(trimLineEnds(shown), true);
    }
    convertResponseStringToNumberAndError();
    goToNextState();
}

void SMTP_Connection::socketDidReceiveTrust(
    AsyncSocket*, const SocketTrust& trust, std::function<void(bool)> completionHandler)
{
    const SocketTrust::Result result = trust.evaluate();
    completionHandler(result == SocketTrust::kProceed || result == SocketTrust::kUnspecified);
}

void SMTP_Connection::socketDidSecure(AsyncSocket*)
{
    std::lock_guard lock(fMachineLock);
    logClientLine(QStringLiteral("Secure connection established"));
    goToNextState();
}

void SMTP_Connection::socketDidDisconnect(AsyncSocket*, const SocketError& error)
{
    std::lock_guard lock(fMachineLock);
    handleDisconnectionError(error);
    fNextState = 20;
    logClientLine(QStringLiteral("Disconnected from server"));
    dispatchGlobalAsync([self = shared_from_this()] { self->goToNextState(); });
}

void SMTP_Connection::startWithoutSocketForTesting()
{
    std::lock_guard lock(fMachineLock);
    fWithoutSocket = true;
    fMessageSent = false;
    fWrittenWithoutSocket.clear();
    fCurrentState = 1; // connected; the greeting is the first reply
    fNextState = 2;
}

QByteArray SMTP_Connection::writtenWithoutSocket() const
{
    std::lock_guard lock(fMachineLock);
    return fWrittenWithoutSocket;
}

void SMTP_Connection::setServerResponseForTesting(int state, const QString& reply)
{
    std::lock_guard lock(fMachineLock);
    fCurrentState = state;
    fServerResponseStringPtr = reply;
    fServerResponseDataPtr = reply.toUtf8();
}
