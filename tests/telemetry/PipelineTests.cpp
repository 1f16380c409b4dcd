// The job client against a scripted in-process peer.
#include "TelemetryTestSupport.h"
#include "TestSupport.h"

#include "Telemetry.pb.h"
#include "telemetry/FrameCodec.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using Zel::Jobs::Frame;

namespace {

// Each test gets a fresh scripted peer, log collector and launch counter. No real process starts,
// because the transport factory returns one end of an in-process pair and hands the other end to
// the peer.
class PipelineTest : public ::testing::Test {
protected:
    std::unique_ptr<JobsClient> makeClient(JobsClientOptions options = {})
    {
        // The log sink is set here over whatever the caller passed, so every client log line lands
        // in the fixture's collector for the assertions.
        options.log = log.sink();
        return std::make_unique<JobsClient>(
            QStringLiteral("unused"), options, [this](const QString&, const LogSink&) -> std::shared_ptr<Transport> {
                auto [client, worker] = InProcessFrameTransport::makePair();
                // Rebinding the peer's endpoint on every launch keeps it answering through the
                // newest worker end after an idle shutdown and relaunch.
                peer->endpoint = worker;
                worker->setDelegate(peer);
                // Counts factory calls, which the tests use to tell whether the client started a
                // new transport or reused one.
                ++launches;
                return client;
            });
    }

    static Zel::Jobs::WellKnown::Echo echo(const std::string& value)
    {
        Zel::Jobs::WellKnown::Echo message;
        message.set_value(value);
        return message;
    }

    // Waits for the request of the newest job and returns its identifier bytes.
    std::string awaitRequest(size_t count = 1)
    {
        size_t requests = 0;
        EXPECT_TRUE(waitUntil([&] {
            // Recounts from zero on every poll because received keeps growing; count lets a caller
            // wait for the second job's request rather than the first.
            requests = 0;
            for (const auto& frame : peer->received)
                requests += frame.has_request() ? 1 : 0;
            return requests >= count;
        }));
        // Scanning from the back returns the newest request's job ID; an empty string comes back
        // only when no request arrived, after the wait has already failed.
        for (auto it = peer->received.rbegin(); it != peer->received.rend(); ++it)
            if (it->has_request())
                return it->request().jobid();
        return {};
    }

    void sendResult(const std::string& jobID, const Zel::Jobs::Outcome* outcome)
    {
        Frame frame;
        frame.mutable_result()->set_jobid(jobID);
        // A null outcome leaves the result's outcome field unset, which the client treats as an
        // unknown outcome.
        if (outcome)
            *frame.mutable_result()->mutable_outcome() = *outcome;
        peer->send(frame);
    }

    // Shared because the in-process worker end holds the same peer as its delegate.
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
    LogCollector log;
    int launches = 0;
};

} // namespace

TEST_F(PipelineTest, LazyStartSendsOneRequestPerJobThroughOneWorker)
{
    auto client = makeClient();
    client->start();
    // start alone launches nothing; the first job creates the transport.
    EXPECT_EQ(launches, 0);

    auto first = client->job(echo("one")).start();
    EXPECT_EQ(launches, 1);
    const std::string id = awaitRequest();
    const Frame& request = peer->received.back();
    EXPECT_EQ(request.request().protocolversion(), 1);
    EXPECT_EQ(id, idBytes(first->jobID()));
    EXPECT_EQ(request.request().payload().type_url(), "type.googleapis.com/Zel.Jobs.WellKnown.Echo");
    // The log shows the textual job ID, while the wire carries the raw bytes from idBytes.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Job %1 submitted").arg(jobIDString(first->jobID()))));

    auto second = client->job(echo("two")).start();
    awaitRequest(2);
    // Still one launch: the second job reuses the running transport, and both jobs stay registered
    // until their results arrive.
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(client->pipeline()->jobCount(), 2u);
}

TEST_F(PipelineTest, SucceededWithoutPayload)
{
    auto client = makeClient();
    int typed = 0, any = 0, completed = 0;
    Any received;
    // The sentinel proves the any-handler really assigned the payload, since an untouched Any
    // would keep this type URL.
    received.set_type_url("sentinel");
    auto job =
        client->job(echo("x"))
            .onSucceeded<Zel::Jobs::WellKnown::EchoResult>([&](const Zel::Jobs::WellKnown::EchoResult&) { ++typed; })
            .onSucceededAny([&](const Any& payload) {
                ++any;
                received = payload;
            })
            .onCompleted([&] { ++completed; })
            .start();
    Zel::Jobs::Outcome outcome;
    outcome.mutable_succeeded();
    sendResult(awaitRequest(), &outcome);
    ASSERT_TRUE(waitUntil([&] { return completed == 1; }));
    // With no payload there is nothing to decode, so the typed handler is skipped while the
    // untyped one still runs with an empty Any.
    EXPECT_EQ(typed, 0);
    EXPECT_EQ(any, 1);
    EXPECT_TRUE(received.type_url().empty());
    const JobOutcome result = job->result().get();
    EXPECT_TRUE(result.succeeded());
    EXPECT_FALSE(result.payload.has_value());
    // A completed job is removed from the pipeline's table.
    EXPECT_EQ(client->pipeline()->jobCount(), 0u);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Job %1 completed").arg(jobIDString(job->jobID()))));
}

TEST_F(PipelineTest, TypedSuccessAndStatusHandlersDecodeTheirType)
{
    auto client = makeClient();
    QStringList seen;
    auto job =
        client->job(echo("x"))
            .onStatus<Zel::Telemetry::Messages::StatusUpdate>([&](const Zel::Telemetry::Messages::StatusUpdate& s) {
                seen << QStringLiteral("status ") + QString::fromStdString(s.status());
            })
            .onStatus<Zel::Jobs::WellKnown::EchoResult>(
                [&](const Zel::Jobs::WellKnown::EchoResult&) { seen << QStringLiteral("wrong type"); })
            .onSucceeded<Zel::Jobs::WellKnown::EchoResult>([&](const Zel::Jobs::WellKnown::EchoResult& r) {
                seen << QStringLiteral("result ") + QString::fromStdString(r.value());
            })
            .start();
    const std::string id = awaitRequest();
    Frame status;
    status.mutable_status()->set_jobid(id);
    Zel::Telemetry::Messages::StatusUpdate update;
    update.set_status("halfway");
    status.mutable_status()->mutable_payload()->PackFrom(update);
    peer->send(status);
    Zel::Jobs::Outcome outcome;
    Zel::Jobs::WellKnown::EchoResult answer;
    answer.set_value("x");
    outcome.mutable_succeeded()->mutable_payload()->PackFrom(answer);
    sendResult(id, &outcome);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    // Only the status handler whose type matches the packed StatusUpdate runs, so no wrong type
    // entry appears. It runs before the success handler, in the order the frames were sent.
    EXPECT_EQ(seen, QStringList({QStringLiteral("status halfway"), QStringLiteral("result x")}));
    ASSERT_TRUE(job->result().get().payload.has_value());
    EXPECT_TRUE(job->result().get().payload->Is<Zel::Jobs::WellKnown::EchoResult>());
}

TEST_F(PipelineTest, NoOutcomeFailsWithUnknownJobOutcomeAndASecondResultChangesNothing)
{
    auto client = makeClient();
    std::vector<std::vector<JobsErrorRef>> failures;
    int completed = 0;
    auto job = client->job(echo("x"))
                   .onFailed([&](const std::vector<JobsErrorRef>& errors) { failures.push_back(errors); })
                   .onCompleted([&] { ++completed; })
                   .start();
    const std::string id = awaitRequest();
    // A result with no outcome fails the job with one ClientPipelineError of kind
    // unknownJobOutcome, passed both to onFailed and through the future.
    sendResult(id, nullptr);
    ASSERT_TRUE(waitUntil([&] { return completed == 1; }));
    ASSERT_EQ(failures.size(), 1u);
    ASSERT_EQ(failures[0].size(), 1u);
    auto* error = dynamic_cast<const ClientPipelineError*>(failures[0][0].get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), ClientPipelineError::unknownJobOutcome);
    EXPECT_NE(dynamic_cast<const ClientPipelineError*>(job->result().get().error.get()), nullptr);

    Zel::Jobs::Outcome outcome;
    outcome.mutable_succeeded();
    // The job is already removed, so a second result for the same ID only logs jobNotFound and
    // fires no handler again; the stored result stays failed.
    sendResult(id, &outcome);
    const QString expected = QStringLiteral("Error processing frame: jobNotFound(%1)").arg(jobIDString(job->jobID()));
    ASSERT_TRUE(waitUntil([&] { return log.lines().contains(expected); }));
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(job->result().get().succeeded());
}

TEST_F(PipelineTest, ProgressWithoutEstimate)
{
    auto client = makeClient();
    std::vector<JobProgress> seen;
    client->job(echo("x")).onProgress([&](const JobProgress& p) { seen.push_back(p); }).start();
    const std::string id = awaitRequest();

    Frame running;
    auto* progress = running.mutable_progress();
    progress->set_jobid(id);
    progress->set_state(Zel::Jobs::ProgressMessage::Running);
    progress->set_normalizedpercent(0.25);
    progress->set_completedwork(1);
    progress->set_totalwork(4);
    // Elapsed time is seconds plus nanoseconds: 1 s and 500000000 ns become 1.5.
    progress->mutable_elapsedtime()->set_seconds(1);
    progress->mutable_elapsedtime()->set_nanos(500000000);
    peer->send(running);
    Frame odd;
    odd.mutable_progress()->set_jobid(id);
    // 7 is outside the defined states; the client maps it to notStarted.
    odd.mutable_progress()->set_state(static_cast<Zel::Jobs::ProgressMessage::State>(7));
    odd.mutable_progress()->mutable_estimatedtimeremaining()->set_seconds(3);
    peer->send(odd);

    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0].state, ProgressState::running);
    EXPECT_DOUBLE_EQ(seen[0].normalizedPercent, 0.25);
    EXPECT_DOUBLE_EQ(seen[0].completedWork, 1);
    EXPECT_DOUBLE_EQ(seen[0].totalWork, 4);
    EXPECT_DOUBLE_EQ(seen[0].elapsedTime, 1.5);
    ASSERT_TRUE(seen[0].estimatedTimeRemaining.has_value());
    // This frame never set an estimate, yet the converted value is present and zero rather than
    // empty.
    EXPECT_EQ(*seen[0].estimatedTimeRemaining, 0);
    EXPECT_EQ(seen[1].state, ProgressState::notStarted); // unrecognised raw value
    EXPECT_EQ(seen[1].estimatedTimeRemaining.value_or(-1), 3);
}

TEST_F(PipelineTest, FailedCarriesTheNestedErrorTree)
{
    auto client = makeClient();
    JobsErrorRef first;
    // This onFailed overload receives a single error rather than the list.
    auto job = client->job(echo("x")).onFailed([&](const JobsErrorRef& e) { first = e; }).start();
    Zel::Jobs::Outcome outcome;
    auto* error = outcome.mutable_failed()->mutable_error();
    // Builds an outer error with two inner errors: the first has its own inner root cause, and the
    // second carries only a code of -2.
    error->set_type("deliveryFailed");
    error->set_code(7);
    error->set_message("outer");
    auto* inner = error->add_innererrors();
    inner->set_type("tls");
    inner->set_message("middle");
    inner->add_innererrors()->set_message("root cause");
    error->add_innererrors()->set_code(-2);
    sendResult(awaitRequest(), &outcome);
    ASSERT_TRUE(waitUntil([&] { return first != nullptr; }));

    auto* jobError = dynamic_cast<const JobError*>(first.get());
    ASSERT_NE(jobError, nullptr);
    EXPECT_EQ(jobError->type(), QStringLiteral("deliveryFailed"));
    EXPECT_EQ(jobError->code(), 7);
    EXPECT_EQ(jobError->message(), QStringLiteral("outer"));
    ASSERT_EQ(jobError->innerErrors().size(), 2u);
    EXPECT_EQ(jobError->innerErrors()[0].type(), QStringLiteral("tls"));
    ASSERT_EQ(jobError->innerErrors()[0].innerErrors().size(), 1u);
    EXPECT_EQ(jobError->innerErrors()[0].innerErrors()[0].message(), QStringLiteral("root cause"));
    EXPECT_EQ(jobError->innerErrors()[1].code(), -2);
    // The future's error describes the same error the handler received.
    EXPECT_EQ(job->result().get().error->description(), first->description());
}

TEST_F(PipelineTest, WaitingAfterCompletionReturnsAtOnce)
{
    auto client = makeClient();
    auto job = client->job(echo("x")).start();
    Zel::Jobs::Outcome outcome;
    outcome.mutable_canceled();
    sendResult(awaitRequest(), &outcome);
    ASSERT_TRUE(waitUntil([&] { return client->pipeline()->jobCount() == 0; }));
    auto future = job->result();
    // Once the job has left the table, the future is already ready, and a canceled outcome
    // surfaces as a CancellationError.
    EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
    EXPECT_NE(dynamic_cast<const CancellationError*>(future.get().error.get()), nullptr);
}

TEST_F(PipelineTest, MalformedAndUnknownIdentifiersOnlyReachTheLog)
{
    auto client = makeClient();
    int started = 0;
    auto job = client->job(echo("x")).onStarted([&] { ++started; }).start();
    awaitRequest();
    // Job IDs must be exactly 16 bytes: 15, 17 and 0 bytes give invalidID, while 16 zero bytes are
    // well formed but match no job and give jobNotFound.
    const std::vector<std::pair<std::string, QString>> cases = {
        {std::string(15, '\x01'), QStringLiteral("invalidID")},
        {std::string(17, '\x01'), QStringLiteral("invalidID")},
        {std::string(), QStringLiteral("invalidID")},
        {std::string(16, '\0'), QStringLiteral("jobNotFound(00000000-0000-0000-0000-000000000000)")},
    };
    for (const auto& [id, text] : cases) {
        Frame frame;
        frame.mutable_jobstarted()->set_jobid(id);
        peer->send(frame);
        const QString expected = QStringLiteral("Error processing frame: ") + text;
        // invalidID repeats across cases, so each case waits for the count to rise above its own
        // baseline rather than for the text to appear at all.
        const int before = log.count(expected);
        EXPECT_TRUE(waitUntil([&] { return log.count(expected) > before; })) << text.toStdString();
    }
    // Frames the client does not take, and an empty one, are ignored.
    Frame request;
    // A request frame from the peer and an empty frame are dropped without logging, and the
    // started frame for the real ID runs onStarted once.
    request.mutable_request()->set_jobid(idBytes(job->jobID()));
    peer->send(request);
    peer->send(Frame());
    Frame startedFrame;
    startedFrame.mutable_jobstarted()->set_jobid(idBytes(job->jobID()));
    peer->send(startedFrame);
    ASSERT_TRUE(waitUntil([&] { return started == 1; }));
    EXPECT_EQ(client->pipeline()->jobCount(), 1u);
    // Four error lines, one per malformed case above, show that the ignored frames logged nothing.
    EXPECT_EQ(log.count(QStringLiteral("Error processing frame: ")), 4);
}

TEST_F(PipelineTest, CancelAndContinuation)
{
    auto client = makeClient();
    int canceled = 0;
    auto job = client->job(echo("x"))
                   .onCanceled([&] { ++canceled; })
                   .onContinuationRequested<Zel::Jobs::WellKnown::Echo>(
                       [](const Zel::Jobs::WellKnown::Echo& question) -> MessagePtr {
                           // Throwing here is how the handler refuses; the client turns the
                           // exception into a failed continuation response rather than failing the
                           // job.
                           if (question.value() == "fail")
                               throw std::runtime_error("no answer for that");
                           auto answer = std::make_unique<Zel::Jobs::WellKnown::EchoResult>();
                           answer->set_value(question.value() + "!");
                           return answer;
                       })
                   .start();
    const std::string id = awaitRequest();

    auto ask = [&](const std::string& requestID, const std::string& value) {
        Frame frame;
        auto* request = frame.mutable_continuationrequest();
        request->set_requestid(requestID);
        request->set_jobid(id);
        request->mutable_payload()->PackFrom(echo(value));
        peer->send(frame);
    };
    // Responses are matched by request ID, since both continuations belong to the same job.
    auto responseFor = [&](const std::string& requestID) -> const Zel::Jobs::ContinuationResponseMessage* {
        for (const auto& frame : peer->received)
            if (frame.has_continuationresponse() && frame.continuationresponse().requestid() == requestID)
                return &frame.continuationresponse();
        return nullptr;
    };
    const std::string good(16, 'g'), bad(16, 'b');
    ask(good, "hello");
    ask(bad, "fail");
    ASSERT_TRUE(waitUntil([&] { return responseFor(good) && responseFor(bad); }));
    Zel::Jobs::WellKnown::EchoResult answer;
    ASSERT_TRUE(responseFor(good)->outcome().succeeded().payload().UnpackTo(&answer));
    EXPECT_EQ(answer.value(), "hello!");
    const auto& failed = responseFor(bad)->outcome().failed().error();
    // The failed response carries the exception's class name as its type and its what() text as
    // its message.
    EXPECT_EQ(failed.type(), "std::runtime_error");
    EXPECT_EQ(failed.message(), "no answer for that");

    job->cancel();
    ASSERT_TRUE(waitUntil([&] { return peer->received.back().has_cancel(); }));
    EXPECT_EQ(peer->received.back().cancel().jobid(), id);
    // cancel only sends a cancel frame; the job stays registered until the worker answers with a
    // canceled outcome, which then runs onCanceled.
    EXPECT_EQ(client->pipeline()->jobCount(), 1u); // until the worker answers
    Zel::Jobs::Outcome outcome;
    outcome.mutable_canceled();
    sendResult(id, &outcome);
    ASSERT_TRUE(waitUntil([&] { return canceled == 1; }));
}

TEST_F(PipelineTest, FailingCallbackStopsTheRestButTheResultIsStillDelivered)
{
    auto client = makeClient();
    int later = 0, completed = 0;
    auto job = client->job(echo("x"))
                   .onSucceededAny([](const Any&) { throw std::runtime_error("handler broke"); })
                   .onSucceededAny([&](const Any&) { ++later; })
                   .onCompleted([&] { ++completed; })
                   .start();
    Zel::Jobs::Outcome outcome;
    outcome.mutable_succeeded();
    sendResult(awaitRequest(), &outcome);
    // The throw stops the later any-handler and onCompleted and is logged with its message, yet
    // the future is still fulfilled.
    ASSERT_TRUE(
        waitUntil([&] { return log.lines().contains(QStringLiteral("Error processing frame: handler broke")); }));
    EXPECT_EQ(later, 0);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(job->result().wait_for(0s), std::future_status::ready);
}

TEST_F(PipelineTest, OversizedPayloadIsRefusedAndNotLeftRegistered)
{
    auto client = makeClient();
    // A payload of kMaxFrameLength bytes plus the request's other fields exceeds the frame limit,
    // so start throws before sending.
    EXPECT_THROW(client->job(echo(std::string(kMaxFrameLength, 'x'))).start(), JobTransportError);
    // The refused job is not left in the table, and the next job still reaches the worker.
    EXPECT_EQ(client->pipeline()->jobCount(), 0u);
    // The next job goes through to the worker.
    auto job = client->job(echo("small")).start();
    EXPECT_EQ(awaitRequest(), idBytes(job->jobID()));
}

TEST_F(PipelineTest, IdleShutdownDisposesAndTheNextJobStartsAgain)
{
    JobsClientOptions options;
    // Short enough for the timer to fire within the test's wait once the only job has finished.
    options.idleShutdownDelay = 0.05;
    auto client = makeClient(options);
    client->job(echo("x")).start();
    Zel::Jobs::Outcome outcome;
    outcome.mutable_succeeded();
    sendResult(awaitRequest(), &outcome);
    // The timer disposes the transport, logs it and clears itself; the next job then launches a
    // second transport.
    ASSERT_TRUE(waitUntil([&] { return !client->pipeline()->hasTransport(); }));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Idle shutdown — disposing transport")));
    EXPECT_FALSE(client->pipeline()->hasIdleShutdownTimer());

    client->job(echo("y")).start();
    EXPECT_EQ(launches, 2);
    EXPECT_TRUE(client->pipeline()->hasTransport());
}

TEST_F(PipelineTest, NewJobCancelsThePendingIdleTimer)
{
    JobsClientOptions options;
    // Long enough that the timer cannot fire during the test, so only the new job can clear it.
    options.idleShutdownDelay = 3;
    auto client = makeClient(options);
    client->job(echo("x")).start();
    Zel::Jobs::Outcome outcome;
    outcome.mutable_succeeded();
    sendResult(awaitRequest(), &outcome);
    ASSERT_TRUE(waitUntil([&] { return client->pipeline()->jobCount() == 0; }));
    EXPECT_TRUE(client->pipeline()->hasIdleShutdownTimer());
    client->job(echo("y")).start();
    // Starting a job cancels the pending timer and reuses the existing transport, so launches
    // stays at one.
    EXPECT_FALSE(client->pipeline()->hasIdleShutdownTimer());
    EXPECT_EQ(launches, 1);
}

TEST(InProcessFrameTransport, DisposingTwiceSendsOneStoppedNotice)
{
    auto [a, b] = InProcessFrameTransport::makePair();
    auto delegateA = std::make_shared<ScriptedPeer>();
    auto delegateB = std::make_shared<ScriptedPeer>();
    a->setDelegate(delegateA);
    b->setDelegate(delegateB);
    // Disposing twice must still give a's delegate only one stop notice.
    a->dispose();
    a->dispose();
    Zel::Jobs::Frame frame;
    frame.mutable_cancel();
    a->send(frame); // a disposed endpoint sends nothing
    b->send(frame); // nor does anything reach it
    // Gives events that are already queued a chance to run before polling.
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return delegateA->stopNotices == 1; }));
    // The predicate is never true, so this just waits 50 ms for any late second notice or frame to
    // show up.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(delegateA->stopNotices, 1);
    EXPECT_TRUE(delegateA->received.empty());
    EXPECT_TRUE(delegateB->received.empty());
}
