#pragma once
// The agent's post office: test e-mails and their progress, and the e-mail log writer.
#include "notify/PostOffice.h"

class CVPostOffice : public PostOffice {
public:
    explicit CVPostOffice(PasswordUnscrambler unscrambler = {});
    static CVPostOffice* cvPostOfficePtr();

    // The monitor controller's setTestEmailResultState:andError:andTestEmailResponse:.
    using TestEmailResultHandler = std::function<void(int state, int error, const QString& response)>;
    void setTestEmailResultHandler(TestEmailResultHandler handler);

    void sendTestMessage(
        const QVariant& body, const QVariant& subject, const QVariant& addressees, bool usePrimaryServer);

    void startSendingCurrentMessage() override;
    bool retryCurrentMessage() override;
    void handleStateChange(int state, int error) override;

private:
    void reportTestProgress(int state, int error);

    bool fTestMessage = false;
    bool fConnectedToTestServer = false;
    int fLastTestEmailState = 0;
    int fLastTestEmailError = 0;
    TestEmailResultHandler fTestEmailResultHandler;
};

// Sends every post office line to the e-mail log. The line is handed to the sink, which the
// monitor controller gives as its writeStringToLog:emailLog:andIsError: (e-mail log flag true);
// without a sink the lines go to the console.
class CVLogWriter : public PostOfficeLog {
public:
    using Sink = std::function<void(const QString& text, bool emailLog, bool isError)>;

    explicit CVLogWriter(Sink sink = {}); // becomes the shared instance
    ~CVLogWriter() override;
    static CVLogWriter* cvLogWriterPtr();

    void writeStringToLog(const QString& text, bool isError) override;
    using PostOfficeLog::writeStringToLog;

private:
    const Sink fSink; // called from the post office's thread: fixed once made
};
