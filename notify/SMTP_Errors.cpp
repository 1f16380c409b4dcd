// Reply splitting, the connection error a reply or a disconnect sets, and the error lines.
#include "notify/MailProviders.h"
#include "notify/PostOffice.h"
#include "notify/SMTP_Connection.h"

#include <climits>

namespace {

// The integer at the start of text: leading white space skipped, an optional sign, digits as far
// as they go; 0 when there are none.
int leadingInteger(const QString& text)
{
    // Skips leading white space, reads one optional sign, then reads digits until the first
    // non-digit. For example, "  -42abc" skips two spaces, takes the minus, reads 4 then 2 to get
    // 42, stops at 'a' and returns -42.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        value = value * 10 + (text[i].unicode() - '0');
        // Capping at INT_MAX + 1 keeps value within qint64 however many digits follow. It also
        // leaves room for INT_MIN, whose magnitude is one more than INT_MAX.
        if (value > qint64(INT_MAX) + 1)
            value = qint64(INT_MAX) + 1;
        ++i;
    }
    // For example, "-99999999999" is capped at 2147483648 and negated to INT_MIN, while
    // "+99999999999" is clamped below to INT_MAX.
    if (negative)
        return int(std::max<qint64>(-value, INT_MIN));
    return int(std::min<qint64>(value, INT_MAX));
}

bool isSeparator(QChar c)
{
    // A space, tab or hyphen ends the reply code, so "250-PIPELINING" and "250 OK" both split
    // after 250.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('-');
}
bool isBlank(QChar c)
{
    // Only a space or tab ends the enhanced status code, so the dots and hyphens inside a code
    // such as "5.7.8" stay in it.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// True when name is domain or one of its subdomains.
bool serverIsInDomain(const QString& name, const char* domain)
{
    const QString d = QString::fromLatin1(domain);
    // Requiring the dot keeps out a name that merely ends with the domain's letters: "mail.x.com"
    // is in "x.com" but "foox.com" is not. The comparison is case-sensitive.
    return name == d || name.endsWith(QLatin1Char('.') + d);
}

QString faqAddress()
{
    // Appended to the login-refused lines that writeErrorToLog writes.
    return QStringLiteral("https://") + QString::fromLatin1(Identity::kMakerWebHost) +
        QString::fromLatin1(MailProviders::kEmailFAQPath);
}

} // namespace

bool SplitSMTP_Reply(const QString& text, int* responseCode, QString* enhancedStatusCode, QString* description)
{
    int code = 0;
    QString enhanced;
    QString rest;
    // Only the first separator counts. For "535 5.7.8 Bad creds", the separator is at 3, so code
    // is 535; the next blank is at 9, so enhanced is "5.7.8" and the description is "Bad creds".
    qsizetype separator = -1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isSeparator(text[i])) {
            separator = i;
            break;
        }
    if (separator >= 0) {
        code = leadingInteger(text.left(separator));
        qsizetype next = -1;
        for (qsizetype i = separator + 1; i < text.size(); ++i)
            if (isBlank(text[i])) {
                next = i;
                break;
            }
        if (next >= 0) {
            // The second word is taken as the enhanced code whether or not it looks like one: "250
            // OK" gives enhanced "OK" and an empty description.
            enhanced = text.mid(separator + 1, next - separator - 1);
            if (next + 1 < text.size())
                rest = text.mid(next + 1);
        } else {
            enhanced = text.mid(separator + 1);
        }
    } else {
        // With no separator, for example "220", the whole text is read for the code, and the
        // enhanced code and description stay empty.
        code = leadingInteger(text);
    }
    if (responseCode)
        *responseCode = code;
    if (enhancedStatusCode)
        *enhancedStatusCode = enhanced;
    if (description)
        *description = rest;
    // The outputs are written in every case. The result is false only for empty text, so text
    // without leading digits still returns true with code 0.
    return !text.isEmpty();
}

bool SMTP_Connection::searchResponseStringForResponseCode(
    int* responseCode, QString* enhancedStatusCode, QString* description) const
{
    return SplitSMTP_Reply(fServerResponseStringPtr, responseCode, enhancedStatusCode, description);
}

SMTP_ServiceProvider SMTP_Connection::getServiceProviderFromServerDictionary() const
{
    // Without a server dictionary, or without a string server name, the reply is read as coming
    // from an unknown provider. Then both 534 and 535 become kSMTP_CommandRefused.
    if (!fServerDictionaryPtr)
        return kProviderOther;
    const QVariant name = fServerDictionaryPtr->value(QString::fromLatin1(kOutgoingServerName));
    if (name.typeId() != QMetaType::QString)
        return kProviderOther;
    const QString server = name.toString();
    // Each domain is tested in turn and the first match decides the provider.
    if (serverIsInDomain(server, MailProviders::kGoogleMailDomain))
        return kProviderGoogle;
    if (serverIsInDomain(server, MailProviders::kAppleMailDomain))
        return kProviderApple;
    if (serverIsInDomain(server, MailProviders::kYahooMailDomain))
        return kProviderYahoo;
    if (serverIsInDomain(server, MailProviders::kMicrosoftMailDomain))
        return kProviderMicrosoft;
    return kProviderOther;
}

int SMTP_Connection::getAppleErrorWithEnhancedStatusCode(const QString& code)
{
    // This is a substring test, so the enhanced field only has to contain the code, not equal it.
    return code.contains(QLatin1String("5.7.8")) ? kSMTP_LoginRefusedMaybeAppPassword : kSMTP_CommandRefused;
}

int SMTP_Connection::getGoogleErrorWithEnhancedStatusCode(const QString& code)
{
    // Checked before the other codes, so a Google reply carrying 5.7.8 gives kSMTP_CommandRefused.
    // The same code from an Apple server gives kSMTP_LoginRefusedMaybeAppPassword.
    if (code.contains(QLatin1String("5.7.8")))
        return kSMTP_CommandRefused;
    if (code.contains(QLatin1String("5.7.14")))
        return kSMTP_LoginRefusedOAuth;
    if (code.contains(QLatin1String("5.7.9")))
        return kSMTP_LoginRefusedAppPassword;
    return kSMTP_CommandRefused;
}

int SMTP_Connection::getMicrosoftErrorWithEnhancedStatusCode(const QString& code)
{
    return code.contains(QLatin1String("5.0.0")) ? kSMTP_LoginRefusedMaybeAppPassword : kSMTP_CommandRefused;
}

int SMTP_Connection::getYahooErrorWithDescriptionString(const QString& description)
{
    // Yahoo replies are told apart by a tag in the description, not by the enhanced status code.
    if (description.contains(QLatin1String("(#MBR1212)")))
        return kSMTP_LoginRefusedMaybeOAuth;
    if (description.contains(QLatin1String("(#MBR1240)")))
        return kSMTP_LoginRefusedAppPassword;
    return kSMTP_CommandRefused;
}

void SMTP_Connection::convertResponseStringToNumberAndError()
{
    // Cleared first, so an empty reply leaves no error behind from an earlier reply. In that case
    // fServerResponseCode is 0.
    fCurrentError = kSMTP_NoError;
    const SMTP_ServiceProvider provider = getServiceProviderFromServerDictionary();
    int code = 0;
    QString enhanced;
    QString description;
    const bool found = searchResponseStringForResponseCode(&code, &enhanced, &description);
    fServerResponseCode = code;
    if (!found)
        return;
    int error = kSMTP_NoError;
    // Worked example: "535 5.7.9 ..." from a server in the Google domain takes the 535 branch,
    // then getGoogleErrorWithEnhancedStatusCode, and gives kSMTP_LoginRefusedAppPassword.
    switch (code) {
    case 220:
        error = kSMTP_NoError;
        break;
    case 534:
        // 534 is read per provider only for Google; for every other provider it is
        // kSMTP_CommandRefused.
        error = provider == kProviderGoogle ? getGoogleErrorWithEnhancedStatusCode(enhanced) : kSMTP_CommandRefused;
        break;
    case 535:
        switch (provider) {
        case kProviderApple:
            error = getAppleErrorWithEnhancedStatusCode(enhanced);
            break;
        case kProviderGoogle:
            error = getGoogleErrorWithEnhancedStatusCode(enhanced);
            break;
        case kProviderMicrosoft:
            error = getMicrosoftErrorWithEnhancedStatusCode(enhanced);
            break;
        case kProviderYahoo:
            error = getYahooErrorWithDescriptionString(description);
            break;
        default:
            error = kSMTP_CommandRefused;
            break;
        }
        break;
    case 550:
        // A 550 gives kSMTP_MailboxUnavailable whatever the provider and whatever command it
        // answers.
        error = kSMTP_MailboxUnavailable;
        break;
    default:
        // Any code below 400 counts as success, including 0 from text without leading digits.
        // Every other 4xx or 5xx code is kSMTP_CommandRefused.
        error = code < 400 ? kSMTP_NoError : kSMTP_CommandRefused;
        break;
    }
    fCurrentError = error;
}

void SMTP_Connection::handleDisconnectionError(const SocketError& error)
{
    // Once the server took the message (250 after DATA), a lost QUIT changes nothing about it.
    if (fMessageSent) {
        fCurrentError = kSMTP_NoError;
        return;
    }
    // A null error or code 0 is a clean close: nothing is logged and the error becomes
    // kSMTP_NoError.
    const int code = error.isNull() ? 0 : error.code;
    if (code != 0)
        writeErrorToLog(error);
    // For timeouts, the state at disconnect decides which error is reported.
    const SMTP_State state = fCurrentState;
    int result = kSMTP_ConnectionLost;
    if (code == 0) {
        result = kSMTP_NoError;
    } else if (code == GCDAsyncSocketConnectTimeoutError || code == GCDAsyncSocketReadTimeoutError ||
        code == GCDAsyncSocketWriteTimeoutError) {
        // For example, a read timeout in kReplyToEHLO gives kSMTP_SecureConnectionTimedOut when
        // fConnectionType is 2, and kSMTP_ConnectionLost when it is 0. A timeout in kConnect on
        // port 465 gives kSMTP_NoAnswerImplicitSSL.
        if (state == SMTP_State::kReplyToEHLO || state == SMTP_State::kReplyToHELO ||
            state == SMTP_State::kMoreOfEHLOReply)
            result = fConnectionType != 0 ? kSMTP_SecureConnectionTimedOut : kSMTP_ConnectionLost;
        else if (state == SMTP_State::kChooseAuthentication || state == SMTP_State::kMoreOfAuthenticationReply)
            result = fAuthenticationType != 0 ? kSMTP_CommandRefused : kSMTP_ConnectionLost;
        else if (state == SMTP_State::kConnect)
            result =
                (fServerPortNumber == 465 || fConnectionType == 1) ? kSMTP_NoAnswerImplicitSSL : kSMTP_ConnectionLost;
        else
            result = kSMTP_ConnectionLost;
    } else if (code == GCDAsyncSocketClosedError) {
        // Any other non-zero socket error keeps the initial kSMTP_ConnectionLost.
        result = kSMTP_ServerClosedConnection;
    }
    fCurrentError = result;
}

void SMTP_Connection::writeErrorToLog(const SocketError& error)
{
    const SMTP_State state = fCurrentState;
    // This is the error from the last reply interpretation, not the socket error; it chooses among
    // the login lines below.
    const int connectionError = fCurrentError;
    const QString server = fServerNameStringPtr;
    QString line;
    if (state == SMTP_State::kConnect) {
        // Only a read timeout on port 465, or with connection type 1, gets the long line
        // suggesting port 587. Any other error in kConnect gets the short line.
        if (error.code == GCDAsyncSocketReadTimeoutError && (fServerPortNumber == 465 || fConnectionType == 1))
            line = QStringLiteral(
                "The SMTP server at the address \"%1\" on port %2 is not responding.\n"
                "Often, this is indicative of the mail provider using implicit SSL, which we do not support.\n\n"
                "Retrying with port %3, which is the usual port for explicit SSL may resolve the issue.\n"
                "Otherwise, ask your mail provider what port you should use instead.")
                       .arg(server, QString::number(fServerPortNumber), QStringLiteral("587"));
        else
            line = QStringLiteral("Unable to contact the SMTP server at the address \"%1\" on port %2.")
                       .arg(server, QString::number(fServerPortNumber));
    } else if (state == SMTP_State::kStartTLS || state == SMTP_State::kSendSecureEHLO) {
        line = QStringLiteral("Unable to establish a secure connection with the SMTP server (%1).").arg(server);
    } else if (state == SMTP_State::kSendLoginUserName || state == SMTP_State::kSendLoginPassword ||
        state == SMTP_State::kSendCRAM_MD5Response || state == SMTP_State::kAuthenticated) {
        // Any error other than the four login-refused codes, including kSMTP_CommandRefused and no
        // error, gives the plain invalid username or password line.
        switch (connectionError) {
        case kSMTP_LoginRefusedMaybeOAuth:
            line = QStringLiteral(
                "Unable to log into the SMTP server (%1).  This could be due to an invalid username or password.  "
                "Your email account may also have OAuth enabled which prevents Corvane from using this email account.  "
                "For  information about disabling OAuth, please see the FAQ at:\n%2")
                       .arg(server, faqAddress());
            break;
        case kSMTP_LoginRefusedOAuth:
            line = QStringLiteral(
                "Unable to log into the SMTP server (%1).  Your email account has OAuth enabled which prevents "
                "Corvane from using this email account.  For information about disabling OAuth, please see the FAQ "
                "at:\n%2")
                       .arg(server, faqAddress());
            break;
        case kSMTP_LoginRefusedMaybeAppPassword:
            line = QStringLiteral(
                "Unable to log into the SMTP server (%1).  This could be due to an invalid username or password.  "
                "Your email account may also have 2 factor authentication enabled.  2 factor authentication requires "
                "that you create a special password for this application.  For information about creating a special "
                "password, please see the FAQ at:\n%2")
                       .arg(server, faqAddress());
            break;
        case kSMTP_LoginRefusedAppPassword:
            line = QStringLiteral(
                "Unable to log into the SMTP server (%1).  Your email account has 2 factor authentication  enabled.  "
                "2 factor authentication requires that you create a special password for this application.  "
                "For information about creating a special password, please see the FAQ at:\n%2")
                       .arg(server, faqAddress());
            break;
        default:
            line = QStringLiteral("The username or password you have entered for this SMTP server (%1) is invalid.")
                       .arg(server);
            break;
        }
    } else {
        line =
            QStringLiteral("There was an unexpected error while sending an email to the SMTP server (%1).").arg(server);
        // Only the generic line carries the socket error number, and only when it is non-zero.
        if (error.code != 0)
            line = QStringLiteral("%1  The error number is: %2.").arg(line, QString::number(error.code));
    }
    logErrorLine(line);
}
