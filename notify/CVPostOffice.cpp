/*
 * Sends test e-mails through the agent's post office and turns the SMTP connection's state and
 * error codes into the test-result pairs the settings screen shows, and provides the log writer
 * that routes post office lines to the e-mail log. sendTestMessage marks the message dictionary;
 * startSendingCurrentMessage reads that mark and resets the test tracking; handleStateChange then
 * reports each state change, and retryCurrentMessage stops test messages from being retried. The
 * test fields and the result handler are all guarded by fLock. A CVLogWriter registers itself as
 * the shared writer when made.
 */
#include "notify/CVPostOffice.h"

#include "notify/SMTP_Connection.h"

#include <atomic>

namespace {

// The shared log writer: set by each new CVLogWriter and cleared only by the writer that is still
// registered.
std::atomic<CVLogWriter*> gCVLogWriterPtr{nullptr};

} // namespace

CVPostOffice::CVPostOffice(PasswordUnscrambler unscrambler) : PostOffice(std::move(unscrambler))
{
}

CVPostOffice* CVPostOffice::cvPostOfficePtr()
{
    // Null when there is no shared post office or when it is not a CVPostOffice.
    return dynamic_cast<CVPostOffice*>(PostOffice::postOfficePtr());
}

void CVPostOffice::setTestEmailResultHandler(TestEmailResultHandler handler)
{
    std::lock_guard lock(fLock);
    fTestEmailResultHandler = std::move(handler);
}

void CVPostOffice::sendTestMessage(
    const QVariant& body, const QVariant& subject, const QVariant& addressees, bool usePrimaryServer)
{
    // No dictionary means nothing is sent; the two keys added below are what
    // startSendingCurrentMessage uses to recognise a test message.
    std::optional<QVariantMap> message =
        createMessageDictionary(body, subject, QStringLiteral("test email"), addressees);
    if (!message)
        return;
    message->insert(QString::fromLatin1(kUsePrimarySMTPServer), usePrimaryServer);
    message->insert(QString::fromLatin1(kTestMessageKey), true);
    sendMessageWithDictionary(*message);
}

void CVPostOffice::startSendingCurrentMessage()
{
    std::lock_guard lock(fLock);
    // Nothing starts while a connection is still open or when there is no current message.
    if (fCurrentConnectionPtr || !fCurrentMessageDictionaryPtr)
        return;
    fTestMessage = fCurrentMessageDictionaryPtr->value(QString::fromLatin1(kTestMessageKey), false).toBool();
    if (fTestMessage) {
        // Resetting to 0,0 means a first report of state 0 with no error matches the last pair and
        // is not passed to the handler.
        fLastTestEmailState = 0;
        fLastTestEmailError = 0;
        fConnectedToTestServer = false;
        // A test message without the key uses the primary server.
        fUsePrimaryServer =
            fCurrentMessageDictionaryPtr->value(QString::fromLatin1(kUsePrimarySMTPServer), true).toBool();
    }
    PostOffice::startSendingCurrentMessage();
}

bool CVPostOffice::retryCurrentMessage()
{
    std::lock_guard lock(fLock);
    // A failed test message is logged and never retried; other messages follow the base retry
    // rules.
    if (fTestMessage) {
        writeStringToLog(QStringLiteral("Error sending test email using %1 SMTP server.").arg(serverWord()), true);
        return false;
    }
    return PostOffice::retryCurrentMessage();
}

void CVPostOffice::handleStateChange(int state, int error)
{
    std::lock_guard lock(fLock);
    // Runs under fLock, which reportTestProgress relies on for fCurrentConnectionPtr and the last
    // reported pair.
    if (fTestMessage)
        reportTestProgress(state, error);
    PostOffice::handleStateChange(state, error);
}

void CVPostOffice::reportTestProgress(int state, int error)
{
    // A connection of type 1 selects the second number of each pair of result states below (3/4
    // rather than 5/6).
    const bool ssl = fCurrentConnectionPtr && fCurrentConnectionPtr->connectionType() == 1;
    int resultState = -1;
    int resultError = 0;
    switch (state) {
    case 0:
        resultState = 0;
        break;
    case 1:
        resultState = 1;
        // For example, state 1 with kSMTP_NoAnswerImplicitSSL reports (1, 10); any other nonzero
        // error reports (1, 4).
        resultError = error == 0 ? 0 : (error == kSMTP_NoAnswerImplicitSSL ? 10 : 4);
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        resultState = 1;
        resultError = error == 0 ? 0 : 4;
        // Remembered so that a failure at state 20 after a good connection reports error 8 rather
        // than a connection error.
        fConnectedToTestServer = error == 0;
        break;
    case 6:
    case 8:
        resultState = ssl ? 3 : 5;
        resultError = error == 0 ? 0 : 7;
        break;
    case 9:
        resultState = ssl ? 4 : 6;
        resultError = error == 0 ? 0 : 7;
        break;
    case 7:
    case 10:
    case 11:
    case 12:
    case 13:
        resultState = 2;
        if (error == 0)
            resultError = 0;
        else if (error >= kSMTP_LoginRefusedMaybeOAuth && error <= kSMTP_LoginRefusedAppPassword)
            resultError = error + 1;
        else
            resultError = 5;
        break;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
        resultState = 7;
        resultError = error == 0 ? 0 : (error == kSMTP_CommandRefused ? 5 : 6);
        break;
    case 19:
        resultState = 8;
        break;
    case 20:
        resultState = 8;
        if (error == 0)
            resultError = 0;
        else if (fConnectedToTestServer)
            resultError = 8;
        else
            resultError = error == kSMTP_NoAnswerImplicitSSL ? 10 : 4;
        break;
    case 21:
        resultState = 9;
        break;
    default:
        // States not listed are not reported and leave the last pair unchanged.
        return;
    }
    // A repeat of the last reported pair is dropped, so the handler sees each change once.
    if (resultState == fLastTestEmailState && resultError == fLastTestEmailError)
        return;
    fLastTestEmailState = resultState;
    fLastTestEmailError = resultError;
    if (fTestEmailResultHandler)
        fTestEmailResultHandler(resultState, resultError, QString());
}

CVLogWriter::CVLogWriter(Sink sink) : fSink(std::move(sink))
{
    gCVLogWriterPtr = this;
}

CVLogWriter::~CVLogWriter()
{
    CVLogWriter* expected = this;
    // Clears the shared pointer only if it still points at this writer, so a newer writer stays
    // registered.
    gCVLogWriterPtr.compare_exchange_strong(expected, nullptr);
}

CVLogWriter* CVLogWriter::cvLogWriterPtr()
{
    return gCVLogWriterPtr;
}

void CVLogWriter::writeStringToLog(const QString& text, bool isError)
{
    if (fSink)
        fSink(text, true, isError);
    else
        PostOfficeLog::writeStringToLog(text, isError);
}
