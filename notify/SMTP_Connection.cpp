/*
 * Drives one SMTP exchange for the post office over an asynchronous socket: connect, greeting,
 * EHLO (or HELO), optional STARTTLS, authentication, envelope, message data and QUIT. sendMessage
 * starts the machine at kConnect, and goToNextState runs state handlers until one returns Wait.
 * Each socket callback (reply read, secured, disconnected) locks fMachineLock and runs the machine
 * again. A handler that sends a command stores in fNextState the state that will handle the reply,
 * so each reply resumes the machine where it paused. Each state and error is passed to the post
 * office, and finish reports whether the server accepted the message.
 */
#include "notify/SMTP_Connection.h"

#include "notify/MailFormat.h"
#include "notify/PostOffice.h"
#include "platform/DispatchQueue.h"
#include "util/Conversions.h"

#include <QMessageAuthenticationCode>

#include <atomic>
#include <cctype>
#include <iterator>
#include <utility>

namespace {

// Timeouts in seconds, shared by all connections and read at each use, so a change applies to the
// next read, write or connect. Atomic because the setters and the running connections may be on
// different threads.
std::atomic<double> gSMTP_SocketTimeout{10.0};
std::atomic<double> gSMTP_ConnectTimeout{30.0};

constexpr const char* kEHLO_Domain = "localhost.localnet";
// Indexed by the authentication type number: 0 is none, 1 PLAIN, 2 LOGIN, 3 CRAM-MD5.
// chooseAuthentication uses fAuthenticationType to pick the mechanism name it looks for in the
// EHLO reply.
const char* const kAuthenticationMechanismNames[] = {"none", "PLAIN", "LOGIN", "CRAM-MD5"};
// Upper bound in bytes on each line that carries credentials. A longer line makes its state return
// Failed, which closes the connection.
constexpr qsizetype kMaxCommandLength = 1024;

// Only the ends are trimmed; line ends inside the text stay. For example "\r\n250 OK\r\n" becomes
// "250 OK".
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
    // CR or LF would end the command and start another, NUL is refused, and an angle bracket would
    // close the <...> path early.
    for (QChar c : address)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0) || c == QLatin1Char('<') ||
            c == QLatin1Char('>'))
            return false;
    return true;
}

// Only a string value counts, compared without case: "SSL" gives 1, "TLS" gives 2, and anything
// else (missing, other text, a number) gives 0, meaning no encryption. Both 1 and 2 take the
// STARTTLS path below; the number changes only the word in the log.
int connectionTypeFromSettings(const QVariant& value)
{
    const QString type = value.typeId() == QMetaType::QString ? value.toString() : QString();
    if (type.compare(QLatin1String("SSL"), Qt::CaseInsensitive) == 0)
        return 1;
    if (type.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
        return 2;
    return 0;
}

// The search starts at index 1, so "none", unknown names and non-string values all give 0. For
// example "cram-md5" gives 3.
int authenticationTypeFromSettings(const QVariant& value)
{
    const QString method = value.typeId() == QMetaType::QString ? value.toString() : QString();
    for (int i = 1; i < 4; ++i)
        if (method.compare(QLatin1String(kAuthenticationMechanismNames[i]), Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

// The post office and the test-e-mail progress read these numbers.
constexpr std::pair<SMTP_State, int> kStateNumbers[] = {{SMTP_State::kIdle, 0}, {SMTP_State::kConnect, 1},
    {SMTP_State::kSendEHLO, 2}, {SMTP_State::kReplyToEHLO, 3}, {SMTP_State::kReplyToHELO, 4},
    {SMTP_State::kMoreOfEHLOReply, 5}, {SMTP_State::kStartTLS, 6}, {SMTP_State::kChooseAuthentication, 7},
    {SMTP_State::kMoreOfAuthenticationReply, 8}, {SMTP_State::kSendSecureEHLO, 9}, {SMTP_State::kSendLoginUserName, 10},
    {SMTP_State::kSendLoginPassword, 11}, {SMTP_State::kSendCRAM_MD5Response, 12}, {SMTP_State::kAuthenticated, 13},
    {SMTP_State::kSendMailFrom, 14}, {SMTP_State::kSendRecipient, 15}, {SMTP_State::kSendData, 16},
    {SMTP_State::kSendContent, 17}, {SMTP_State::kMessageAccepted, 18}, {SMTP_State::kSendQuit, 19},
    {SMTP_State::kDisconnect, 20}, {SMTP_State::kFinish, 21}};

// Evaluated at compile time: every listed state must have its listed number as its enum value, and
// exactly 22 states must be listed.
constexpr bool statesKeepTheirNumbers()
{
    for (const auto& [state, number] : kStateNumbers)
        if (int(state) != number)
            return false;
    return std::size(kStateNumbers) == 22;
}
static_assert(statesKeepTheirNumbers(), "a state's number changed: the test-e-mail progress depends on them");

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

// sendMessage and goToNextState call weak_from_this and shared_from_this, which need the object to
// be owned by a shared_ptr; create returns it owned that way.
std::shared_ptr<SMTP_Connection> SMTP_Connection::create(
    PostOffice* postOffice, const std::optional<QVariantMap>& server, const QVariantMap& message)
{
    return std::shared_ptr<SMTP_Connection>(new SMTP_Connection(postOffice, server, message));
}

SMTP_Connection::SMTP_Connection(
    PostOffice* postOffice, const std::optional<QVariantMap>& server, const QVariantMap& message)
    : fPostOffice(postOffice), fServerDictionaryPtr(server), fMessageDictionaryPtr(message)
{
    // Without a server dictionary, the name stays empty and the port stays 0, so connectToServer
    // fails with kSMTP_CannotConnect.
    if (fServerDictionaryPtr) {
        const QVariantMap& s = *fServerDictionaryPtr;
        const QVariant name = s.value(QString::fromLatin1(kOutgoingServerName));
        if (name.typeId() == QMetaType::QString)
            fServerNameStringPtr = name.toString();
        bool ok = false;
        // Only a port from 1 to 65535 is kept. For example the string "587" gives 587, while 70000
        // or "abc" give 0, which refuses the connection.
        const qlonglong port = s.value(QString::fromLatin1(kOutgoingServerPort)).toLongLong(&ok);
        fServerPortNumber = (ok && port > 0 && port <= 65535) ? quint16(port) : 0;
        fConnectionType = connectionTypeFromSettings(s.value(QString::fromLatin1(kOutgoingServerConnectionType)));
        fAuthenticationType =
            authenticationTypeFromSettings(s.value(QString::fromLatin1(kOutgoingServerAuthenticationMethod)));
    }
    // A missing or non-list addressee value gives an empty list and zero recipients. The envelope
    // then goes straight to DATA, and sendContent fails.
    fRecipientArrayPtr = fMessageDictionaryPtr.value(QString::fromLatin1(kOutgoingMessageAddresseeArray)).toList();
    fNumberOfRecipients = quint32(fRecipientArrayPtr.size());
}

SMTP_Connection::~SMTP_Connection()
{
    cleanupSocket();
}

void SMTP_Connection::detachPostOffice()
{
    std::lock_guard lock(fMachineLock); // waits for a run of the machine that may be reporting
    fPostOffice = nullptr;
}

void SMTP_Connection::setSendersName(const QString& name, const QString& emailAddress)
{
    std::lock_guard lock(fMachineLock);
    fSendersNamePtr = name;
    fSendersEmailAddressPtr = emailAddress;
}

// Returns false while a run is in progress or a socket is still held, so one connection sends one
// message at a time. Otherwise the machine runs on this thread until it first waits.
bool SMTP_Connection::sendMessage()
{
    std::lock_guard lock(fMachineLock);
    if (fCurrentState != SMTP_State::kIdle || fSocketPtr)
        return false;
    fMessageSent = false;
    // The socket gets only a weak reference to this connection as its delegate.
    fSocketPtr = AsyncSocket::create(weak_from_this());
    if (!fSocketPtr)
        return false;
    fNextState = SMTP_State::kConnect;
    goToNextState();
    return true;
}

// Goes straight to kDisconnect, so the socket is closed without QUIT, and kFinish then reports the
// result to the post office.
void SMTP_Connection::cancel()
{
    std::lock_guard lock(fMachineLock);
    if (fCurrentState == SMTP_State::kIdle && !fSocketPtr)
        return; // finished or never started: nothing to close
    fNextState = SMTP_State::kDisconnect;
    goToNextState();
}

// The recipient index is reset so a later run starts at the first address. The delegate is cleared
// before the socket is closed.
void SMTP_Connection::cleanupSocket()
{
    fIndexOfNextRecipient = 0;
    if (fSocketPtr) {
        fSocketPtr->setDelegate({});
        fSocketPtr->disconnect();
        fSocketPtr.reset();
    }
}

// The state is passed as its number, which kStateNumbers fixes, together with the error from the
// last reply or step.
void SMTP_Connection::report()
{
    if (fPostOffice)
        fPostOffice->handleStateChange(int(fCurrentState.load()), fCurrentError);
}

void SMTP_Connection::logClientLine(const QString& text)
{
    if (fPostOffice)
        fPostOffice->writeSMTP_StringToLog(text, false);
}

void SMTP_Connection::logErrorLine(const QString& line)
{
    if (fPostOffice)
        fPostOffice->writeStringToLog(line, true);
}

QVariant SMTP_Connection::serverValue(const char* key) const
{
    return fServerDictionaryPtr ? fServerDictionaryPtr->value(QString::fromLatin1(key)) : QVariant();
}

// One read is queued per expected reply. A state that waits for the server must call this, or no
// data event will resume the machine.
void SMTP_Connection::queueRead()
{
    if (fSocketPtr)
        fSocketPtr->readDataWithTimeout(gSMTP_SocketTimeout, 0);
}

// The line is logged before it is written. logAs replaces the logged text, so credentials never
// reach the log. Without a socket in test mode, the bytes are collected instead.
void SMTP_Connection::writeCStringToSocket(const QByteArray& line, const char* logAs)
{
    logClientLine(logAs ? QString::fromLatin1(logAs) : trimLineEnds(QString::fromUtf8(line)));
    if (fSocketPtr)
        fSocketPtr->writeData(line, gSMTP_SocketTimeout, 0);
    else if (fWithoutSocket)
        fWrittenWithoutSocket += line;
}

// The read is queued before the write so the reply has a read waiting for it. The state passed
// here runs when that reply arrives.
SMTP_Connection::Step SMTP_Connection::sendCommand(const QByteArray& line, SMTP_State next, const char* logAs)
{
    queueRead();
    writeCStringToSocket(line, logAs);
    fNextState = next;
    return Step::Wait;
}

// Runs the machine. An error left by the last reply or event is handled first. After that, each
// handler sets fNextState and returns Loop (run that state now), Wait (return and resume on the
// next socket event) or Failed (clear the error and close through kDisconnect). kIdle returns
// Wait, which ends a run after finish. For example: kConnect waits for the greeting; the greeting
// runs kSendEHLO, which waits; the EHLO reply runs kReplyToEHLO.
void SMTP_Connection::goToNextState()
{
    std::shared_ptr<SMTP_Connection> self = shared_from_this(); // the post office may let go of us meanwhile
    std::lock_guard lock(fMachineLock);

    // handleErrorOnEntry returns true only when a refused EHLO is retried as HELO. That case ends
    // this run and waits for the HELO reply.
    if (fCurrentError != kSMTP_NoError && handleErrorOnEntry())
        return;

    for (;;) {
        fCurrentState = fNextState;
        const Step step = handleState(fCurrentState);
        report();
        if (step == Step::Failed) {
            fCurrentError = kSMTP_NoError;
            fNextState = SMTP_State::kDisconnect;
            continue;
        }
        if (step == Step::Wait)
            return;
    }
}

// The failed state becomes current so the report names it. The server's code and text are logged,
// except when the error arrives while already disconnecting, which moves on to kFinish. The error
// is then cleared, so the next step runs as a normal one.
bool SMTP_Connection::handleErrorOnEntry()
{
    fCurrentState = fNextState;
    if (fCurrentState == SMTP_State::kReplyToEHLO) {
        fallBackToHELO();
        report();
        fCurrentError = kSMTP_NoError;
        return true;
    }
    if (fCurrentState == SMTP_State::kDisconnect)
        fNextState = SMTP_State::kFinish;
    else
        writeErrorToLog(
            SocketError{QString::fromLatin1(kSMTP_ResponseErrorDomain), fServerResponseCode, fServerResponseStringPtr});
    report();
    fCurrentError = kSMTP_NoError;
    // A connection still open is closed without QUIT.
    if (fWithoutSocket || (fSocketPtr && fSocketPtr->isConnected()))
        fNextState = SMTP_State::kDisconnect;
    return false;
}

// Dispatches by phase. The final return is reached only for a value outside the enum, and Failed
// then closes the connection.
SMTP_Connection::Step SMTP_Connection::handleState(SMTP_State state)
{
    switch (state) {
    case SMTP_State::kIdle:
        return Step::Wait;
    case SMTP_State::kConnect:
    case SMTP_State::kSendEHLO:
    case SMTP_State::kReplyToEHLO:
    case SMTP_State::kReplyToHELO:
    case SMTP_State::kMoreOfEHLOReply:
        return handleGreeting(state);
    case SMTP_State::kStartTLS:
    case SMTP_State::kSendSecureEHLO:
        return handleTLS(state);
    case SMTP_State::kChooseAuthentication:
    case SMTP_State::kMoreOfAuthenticationReply:
    case SMTP_State::kSendLoginUserName:
    case SMTP_State::kSendLoginPassword:
    case SMTP_State::kSendCRAM_MD5Response:
    case SMTP_State::kAuthenticated:
        return handleAuthentication(state);
    case SMTP_State::kSendMailFrom:
    case SMTP_State::kSendRecipient:
    case SMTP_State::kSendData:
        return handleEnvelope(state);
    case SMTP_State::kSendContent:
    case SMTP_State::kMessageAccepted:
        return handleData(state);
    case SMTP_State::kSendQuit:
    case SMTP_State::kDisconnect:
    case SMTP_State::kFinish:
        return handleQuit(state);
    }
    return Step::Failed;
}

// Greeting and EHLO ------------------------------------------------------------------------------

SMTP_Connection::Step SMTP_Connection::handleGreeting(SMTP_State state)
{
    switch (state) {
    case SMTP_State::kConnect:
        return connectToServer();
    case SMTP_State::kSendEHLO:
        return sendEHLO(SMTP_State::kReplyToEHLO);
    default: // the reply to EHLO or HELO, or more of it
        return handleReplyToEHLO();
    }
}

// When connecting fails, the machine goes straight to kFinish without kDisconnect. The report
// after this step carries kSMTP_CannotConnect, and finish then reports the message as not sent.
SMTP_Connection::Step SMTP_Connection::connectToServer()
{
    SocketError error;
    if (fServerNameStringPtr.isEmpty() || fServerPortNumber == 0 || !fSocketPtr ||
        !fSocketPtr->connectToHost(fServerNameStringPtr, fServerPortNumber, &error, gSMTP_ConnectTimeout)) {
        writeErrorToLog(error);
        fCurrentError = kSMTP_CannotConnect;
        fNextState = SMTP_State::kFinish;
        return Step::Loop;
    }
    fNextState = SMTP_State::kSendEHLO;
    // The next data event is the server's greeting, which runs kSendEHLO.
    queueRead(); // the greeting
    return Step::Wait;
}

SMTP_Connection::Step SMTP_Connection::sendEHLO(SMTP_State replyState)
{
    return sendCommand(QByteArray("EHLO ") + kEHLO_Domain + "\r\n", replyState);
}

// The server did not take EHLO: HELO instead, whose reply is handled as EHLO's.
void SMTP_Connection::fallBackToHELO()
{
    // The state is changed so the report shows HELO. The HELO reply then runs kReplyToHELO, which
    // handleGreeting treats like the EHLO reply.
    sendCommand(QByteArray("HELO ") + kEHLO_Domain + "\r\n", SMTP_State::kReplyToHELO);
    fCurrentState = SMTP_State::kReplyToHELO;
}

// With no encryption, the same EHLO reply is used to choose authentication. Otherwise STARTTLS is
// looked for anywhere in the reply text. If it is absent, fNextState still names this state, so
// the next reply returns here; only the reported state changes to kMoreOfEHLOReply.
SMTP_Connection::Step SMTP_Connection::handleReplyToEHLO()
{
    if (fConnectionType == 0) {
        fNextState = SMTP_State::kChooseAuthentication;
        return Step::Loop;
    }
    if (!fServerResponseStringPtr.contains(QLatin1String("STARTTLS"), Qt::CaseInsensitive)) {
        queueRead(); // the rest of the reply
        fCurrentState = SMTP_State::kMoreOfEHLOReply;
        return Step::Wait;
    }
    return sendCommand("STARTTLS\r\n", SMTP_State::kStartTLS);
}

// TLS --------------------------------------------------------------------------------------------

SMTP_Connection::Step SMTP_Connection::handleTLS(SMTP_State state)
{
    if (state == SMTP_State::kStartTLS)
        return startTLS();
    // EHLO is sent again over the secured channel, and its reply runs kChooseAuthentication.
    return sendEHLO(SMTP_State::kChooseAuthentication); // secured: EHLO again
}

// Trust is evaluated in socketDidReceiveTrust. The server name is given as the peer name, and an
// optional CA file is added when the settings name one. The machine resumes on the secured event,
// not on a read.
SMTP_Connection::Step SMTP_Connection::startTLS()
{
    logClientLine(QStringLiteral("Starting %1 connection.")
                      .arg(fConnectionType == 1 ? QStringLiteral("SSL") : QStringLiteral("TLS")));
    QVariantMap settings;
    settings.insert(QString::fromLatin1(kGCDAsyncSocketManuallyEvaluateTrust), true);
    settings.insert(QString::fromLatin1(kCFStreamSSLPeerName), fServerNameStringPtr);
    const QString caFile = serverValue(kOutgoingServerCAFile).toString();
    if (!caFile.isEmpty())
        settings.insert(QString::fromLatin1(kAsyncSocketExtraCAFile), caFile);
    if (fSocketPtr)
        fSocketPtr->startTLS(settings);
    fNextState = SMTP_State::kSendSecureEHLO;
    return Step::Wait; // for the secured event
}

// Authentication ---------------------------------------------------------------------------------

SMTP_Connection::Step SMTP_Connection::handleAuthentication(SMTP_State state)
{
    switch (state) {
    case SMTP_State::kSendLoginUserName:
        return sendLoginCredential(kOutgoingServerUsername, "[user name hidden]", SMTP_State::kSendLoginPassword);
    case SMTP_State::kSendLoginPassword:
        return sendLoginCredential(kOutgoingServerPassword, "[password hidden]", SMTP_State::kAuthenticated);
    case SMTP_State::kSendCRAM_MD5Response:
        return sendCRAM_MD5Response();
    case SMTP_State::kAuthenticated:
        fNextState = SMTP_State::kSendMailFrom;
        return Step::Loop;
    default: // the reply to EHLO on the final channel, or more of it
        return chooseAuthentication();
    }
}

// With no authentication it goes straight to MAIL FROM. Otherwise the mechanism name must appear
// in the current reply; if it does not, another read is queued and this state runs again on it.
// PLAIN sends everything in one line, while LOGIN and CRAM-MD5 first wait for the server's 334
// reply.
SMTP_Connection::Step SMTP_Connection::chooseAuthentication()
{
    if (fAuthenticationType == 0) {
        fNextState = SMTP_State::kSendMailFrom;
        return Step::Loop;
    }
    const QLatin1String mechanism(kAuthenticationMechanismNames[fAuthenticationType]);
    if (!fServerResponseStringPtr.contains(mechanism, Qt::CaseInsensitive)) {
        queueRead(); // the rest of the reply
        fCurrentState = SMTP_State::kMoreOfAuthenticationReply;
        return Step::Wait;
    }
    switch (fAuthenticationType) {
    case 1:
        return sendPLAIN();
    case 2:
        // The server's prompts in its 334 replies are not read.
        return sendCommand("AUTH LOGIN\r\n", SMTP_State::kSendLoginUserName);
    default:
        return sendCommand("AUTH CRAM-MD5\r\n", SMTP_State::kSendCRAM_MD5Response);
    }
}

// The block is NUL, user, NUL, password. The user is left out if it has 1023 bytes or more, and
// the password if the block would then pass 1023 bytes. For example user "ann" and password "pw"
// give a 7-byte block, 12 Base64 characters and a 25-byte line. A line over kMaxCommandLength
// returns Failed.
SMTP_Connection::Step SMTP_Connection::sendPLAIN()
{
    // RFC 4616 with an empty authorisation identity.
    const QByteArray user = serverValue(kOutgoingServerUsername).toString().toUtf8();
    const QByteArray password = serverValue(kOutgoingServerPassword).toString().toUtf8();
    QByteArray message(1, '\0');
    if (user.size() < 1023)
        message += user;
    message += '\0';
    if (message.size() + password.size() <= 1023)
        message += password;
    const QByteArray line = "AUTH PLAIN " + message.toBase64() + "\r\n";
    if (line.size() > kMaxCommandLength)
        return Step::Failed;
    return sendCommand(line, SMTP_State::kAuthenticated, "AUTH PLAIN [hidden]");
}

// Used twice in order: the user name, whose reply runs kSendLoginPassword, and then the password,
// whose reply runs kAuthenticated. A value that is not a string, or one whose Base64 form is too
// long, returns Failed.
SMTP_Connection::Step SMTP_Connection::sendLoginCredential(const char* key, const char* logAs, SMTP_State next)
{
    const QVariant value = serverValue(key);
    if (value.typeId() != QMetaType::QString)
        return Step::Failed;
    const QByteArray encoded = value.toString().toUtf8().toBase64();
    if (encoded.size() > kMaxCommandLength)
        return Step::Failed;
    return sendCommand(encoded + "\r\n", next, logAs);
}

SMTP_Connection::Step SMTP_Connection::sendCRAM_MD5Response()
{
    // RFC 2195: the challenge is the Base64 text after "334 ".
    const QString password = serverValue(kOutgoingServerPassword).toString();
    const QVariant user = serverValue(kOutgoingServerUsername);
    if (password.isEmpty() || user.typeId() != QMetaType::QString)
        return Step::Failed;
    // The challenge is the last space-separated word of the 334 reply, trimmed and strictly
    // decoded. A decoding error returns Failed.
    const QString lastPiece = trimLineEnds(fServerResponseStringPtr.split(QLatin1Char(' ')).last());
    const auto decoded = QByteArray::fromBase64Encoding(lastPiece.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Step::Failed;
    // The HMAC-MD5 of the challenge, keyed with the password, is written as lowercase hex, joined
    // to the user name with a space, and sent in Base64.
    const QByteArray digest =
        QMessageAuthenticationCode::hash(*decoded, password.toUtf8(), QCryptographicHash::Md5).toHex();
    const QByteArray joined = user.toString().toUtf8() + ' ' + digest;
    if (joined.size() > kMaxCommandLength)
        return Step::Failed;
    return sendCommand(joined.toBase64() + "\r\n", SMTP_State::kAuthenticated, "[CRAM-MD5 response hidden]");
}

// Envelope ---------------------------------------------------------------------------------------

SMTP_Connection::Step SMTP_Connection::handleEnvelope(SMTP_State state)
{
    switch (state) {
    case SMTP_State::kSendMailFrom:
        return sendMailFrom();
    case SMTP_State::kSendRecipient:
        return sendNextRecipient();
    default:
        return sendCommand("DATA\r\n", SMTP_State::kSendContent);
    }
}

// An address with a line end, NUL or angle bracket returns Failed rather than being sent.
SMTP_Connection::Step SMTP_Connection::sendMailFrom()
{
    if (!isSafeAddress(fSendersEmailAddressPtr))
        return Step::Failed;
    return sendCommand("MAIL FROM:<" + fSendersEmailAddressPtr.toUtf8() + ">\r\n", SMTP_State::kSendRecipient);
}

// One address is sent per reply, and each RCPT reply comes back here with the index already
// advanced. For example, with 2 recipients: index 0 is sent, its reply sends index 1, and the next
// reply finds 2 >= 2 and moves on to DATA. A single bad entry fails the whole message.
SMTP_Connection::Step SMTP_Connection::sendNextRecipient()
{
    if (fIndexOfNextRecipient >= fNumberOfRecipients) {
        fNextState = SMTP_State::kSendData;
        return Step::Loop;
    }
    const QVariantMap recipient = fRecipientArrayPtr.value(fIndexOfNextRecipient).toMap();
    const QVariant address = recipient.value(QString::fromLatin1(kAddresseeAddress));
    if (address.typeId() != QMetaType::QString || !isSafeAddress(address.toString()))
        return Step::Failed;
    ++fIndexOfNextRecipient;
    return sendCommand("RCPT TO:<" + address.toString().toUtf8() + ">\r\n", SMTP_State::kSendRecipient);
}

// Message data -----------------------------------------------------------------------------------

SMTP_Connection::Step SMTP_Connection::handleData(SMTP_State state)
{
    // kMessageAccepted runs only after the reply to the final dot carries no error, because
    // goToNextState handles errors before any state runs.
    if (state == SMTP_State::kSendContent)
        return sendContent();
    // The server took the message; a failure from here on does not undo it.
    fMessageSent = true;
    fNextState = SMTP_State::kSendQuit;
    return Step::Loop;
}

// The read for the server's verdict is queued before the header and body are written. Entries
// without an address are left out of the To field; if none remain, Failed closes the connection.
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
    const QVariant asciiOnly = serverValue(kRequiresASCII_Subject);
    // The ASCII-only rule applies only when the setting is the boolean true. Quotes are turned
    // into ASCII quotes, then any character outside 0x20 to 0x7E becomes '?'; for example "Disk é
    // full" becomes "Disk ? full".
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
    // The leading line end is dropped because the blank line that ends the header block is written
    // together with the body below.
    if (body.startsWith("\r\n"))
        body.remove(0, 2);
    else if (body.startsWith('\n'))
        body.remove(0, 1);
    QByteArray encodedBody = EncodeQuotedPrintable(body);
    // A final line end is ensured so that the terminating dot starts its own line. An empty body
    // adds nothing, so the blank line is followed directly by ".".
    if (!encodedBody.isEmpty() && !encodedBody.endsWith("\r\n"))
        encodedBody += "\r\n";
    writeCStringToSocket("\r\n" + DotStuff(encodedBody));
    writeCStringToSocket(".\r\n");
    fNextState = SMTP_State::kMessageAccepted;
    return Step::Wait; // for the reply to the message
}

// Quit -------------------------------------------------------------------------------------------

SMTP_Connection::Step SMTP_Connection::handleQuit(SMTP_State state)
{
    switch (state) {
    case SMTP_State::kSendQuit:
        return sendCommand("QUIT\r\n", SMTP_State::kDisconnect);
    case SMTP_State::kDisconnect:
        return disconnect();
    default:
        return finish();
    }
}

// Reached twice when the socket is open. The first time it closes the socket and waits;
// socketDidDisconnect then sets kDisconnect again, and with the socket closed this moves on to
// kFinish.
SMTP_Connection::Step SMTP_Connection::disconnect()
{
    fNextState = SMTP_State::kFinish;
    if (fSocketPtr && fSocketPtr->isConnected()) {
        fSocketPtr->disconnect();
        return Step::Wait; // the disconnected event runs the machine again
    }
    return Step::Loop;
}

// The result reaches the post office while fMachineLock is held, and the socket is released
// afterwards. The Loop then runs kIdle, which waits and ends the run.
SMTP_Connection::Step SMTP_Connection::finish()
{
    fNextState = SMTP_State::kIdle;
    fCurrentError = kSMTP_NoError;
    if (fPostOffice)
        fPostOffice->handleMessageSent(fMessageSent);
    cleanupSocket();
    return Step::Loop;
}

// Only logs the connection. The read for the greeting is already queued by connectToServer.
void SMTP_Connection::socketDidConnectToHost(AsyncSocket*, const QString&, quint16)
{
    std::lock_guard lock(fMachineLock);
    logClientLine(QStringLiteral("Connected to server"));
}

namespace {

// A reply is complete when its last line ends and is not a continuation line ("250-...").
bool isCompleteReply(const QByteArray& data)
{
    // Replies over 64 KiB count as complete. For example "250-SIZE\r\n" waits because its last
    // line is a continuation, while "250-SIZE\r\n250 AUTH PLAIN\r\n" is complete.
    if (data.size() > 65536)
        return true; // no server sends that much; let the interpretation judge it
    if (!data.endsWith('\n'))
        return false;
    QByteArray body = data.chopped(1);
    if (body.endsWith('\r'))
        body.chop(1);
    // For a single-line reply, lastIndexOf gives -1, so the whole body is the last line.
    const QByteArray lastLine = body.mid(body.lastIndexOf('\n') + 1);
    const bool continuation = lastLine.size() >= 4 && std::isdigit(static_cast<unsigned char>(lastLine[0])) &&
        std::isdigit(static_cast<unsigned char>(lastLine[1])) &&
        std::isdigit(static_cast<unsigned char>(lastLine[2])) && lastLine[3] == '-';
    return !continuation;
}

} // namespace

void SMTP_Connection::socketDidReadData(AsyncSocket*, const QByteArray& data, long)
{
    // The partial buffer is emptied when a reply is complete, so the next reply starts fresh. Line
    // ends are shown as plain newlines in the log. The reply's code and error are set before the
    // machine runs.
    std::lock_guard lock(fMachineLock);
    // A reply may arrive in pieces: wait for its last line before judging it.
    fPartialReply += data;
    if (!isCompleteReply(fPartialReply)) {
        queueRead();
        return;
    }
    fServerResponseDataPtr = std::exchange(fPartialReply, QByteArray());
    fServerResponseStringPtr = QString::fromUtf8(fServerResponseDataPtr);
    if (fPostOffice) {
        QString shown = fServerResponseStringPtr;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        fPostOffice->writeSMTP_StringToLog(trimLineEnds(shown), true);
    }
    convertResponseStringToNumberAndError();
    goToNextState();
}

void SMTP_Connection::socketDidReceiveTrust(
    AsyncSocket*, const SocketTrust& trust, std::function<void(bool)> completionHandler)
{
    // Only the kProceed and kUnspecified results let the secured connection continue. fMachineLock
    // is not taken here.
    const SocketTrust::Result result = trust.evaluate();
    completionHandler(result == SocketTrust::kProceed || result == SocketTrust::kUnspecified);
}

void SMTP_Connection::socketDidSecure(AsyncSocket*)
{
    std::lock_guard lock(fMachineLock);
    logClientLine(QStringLiteral("Secure connection established"));
    goToNextState();
}

// Records the error and points the machine at kDisconnect. The machine then runs later on a global
// queue rather than inside this callback; the captured shared_ptr keeps the connection alive until
// then.
void SMTP_Connection::socketDidDisconnect(AsyncSocket*, const SocketError& error)
{
    std::lock_guard lock(fMachineLock);
    handleDisconnectionError(error);
    fNextState = SMTP_State::kDisconnect;
    logClientLine(QStringLiteral("Disconnected from server"));
    dispatchGlobalAsync([self = shared_from_this()] { self->goToNextState(); });
}

// Test hook: there is no socket, written bytes collect in fWrittenWithoutSocket, and the state is
// set as if already connected, so the first reply given runs kSendEHLO.
void SMTP_Connection::startWithoutSocketForTesting()
{
    std::lock_guard lock(fMachineLock);
    fWithoutSocket = true;
    fMessageSent = false;
    fWrittenWithoutSocket.clear();
    fCurrentState = SMTP_State::kConnect; // connected; the greeting is the first reply
    fNextState = SMTP_State::kSendEHLO;
}

QByteArray SMTP_Connection::writtenWithoutSocket() const
{
    std::lock_guard lock(fMachineLock);
    return fWrittenWithoutSocket;
}

// Sets the current state and reply text only. The reply is not parsed into a code or error, and
// the machine is not run.
void SMTP_Connection::setServerResponseForTesting(SMTP_State state, const QString& reply)
{
    std::lock_guard lock(fMachineLock);
    fCurrentState = state;
    fServerResponseStringPtr = reply;
    fServerResponseDataPtr = reply.toUtf8();
}
