/*
 * Implements the client side of the job protocol. JobsClient owns a ClientPipeline and hands out
 * JobBuilders, which copy a payload, collect callbacks and submit a job. The pipeline keeps a
 * table of jobs keyed by UUID, guarded by fLock together with the transport and the idle timer. It
 * starts a transport when the first job enters an empty table and sends each request frame.
 * Incoming frames arrive through the transport's delegate and are routed by job ID to that job's
 * callbacks. A result removes its job and fills its JobCompletion. When the table empties, an
 * optional IdleTimer disposes the transport. A stopped transport fails every outstanding job.
 */
#include "telemetry/JobsClient.h"
#include "telemetry/DedicatedProcessTransport.h"

#include "platform/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

QString jobIDString(const QUuid& jobID)
{
    return jobID.toString(QUuid::WithoutBraces).toUpper();
}

static std::string uuidBytes(const QUuid& uuid)
{
    // Uses the 16-byte RFC 4122 form, which is also the form uuidFromBytes expects.
    const QByteArray bytes = uuid.toRfc4122();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

static QUuid uuidFromBytes(const std::string& bytes)
{
    if (bytes.size() != 16)
        throw ClientPipelineError(ClientPipelineError::invalidID);
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
}

// Any::PackFrom for a payload known only as a MessageLite: the library's default type-URL prefix
// followed by the message's full name, and the message's binary encoding.
static bool packAny(Any* any, const google::protobuf::MessageLite& message)
{
    // For a message whose full name is Zel.Jobs.Error, this gives
    // "type.googleapis.com/Zel.Jobs.Error".
    any->set_type_url(google::protobuf::internal::GetTypeUrl(
        message.GetTypeName(), google::protobuf::internal::kTypeGoogleApisComPrefix));
    return message.SerializeToString(any->mutable_value());
}

static JobError jobErrorFromWire(const Zel::Jobs::Error& error)
{
    std::vector<JobError> inner;
    inner.reserve(static_cast<size_t>(error.innererrors_size()));
    // Recurses once per level of nesting in the wire error.
    for (const auto& cause : error.innererrors())
        inner.push_back(jobErrorFromWire(cause));
    return JobError(
        QString::fromStdString(error.type()), error.code(), QString::fromStdString(error.message()), std::move(inner));
}

// ---- JobCompletion

JobCompletion::JobCompletion() : fFuture(fPromise.get_future().share())
{
}

void JobCompletion::deliver(JobOutcome outcome)
{
    std::vector<std::function<void(const JobOutcome&)>> waiters;
    {
        std::lock_guard lock(fLock);
        // Only the first outcome counts; later calls do nothing. This lets failure paths deliver
        // again without risk.
        if (fDelivered)
            return;
        fDelivered = outcome;
        waiters.swap(fPending);
        fPromise.set_value(outcome);
    }
    // Waiters run outside the lock, on the delivering thread, so a waiter can call back into this
    // object without deadlock.
    for (const auto& waiter : waiters)
        waiter(outcome);
}

void JobCompletion::whenDelivered(std::function<void(const JobOutcome&)> waiter)
{
    std::optional<JobOutcome> delivered;
    {
        std::lock_guard lock(fLock);
        // Before delivery the waiter is queued for deliver. After delivery it runs at once on the
        // caller's thread, with a copy of the outcome.
        if (!fDelivered) {
            fPending.push_back(std::move(waiter));
            return;
        }
        delivered = fDelivered;
    }
    waiter(*delivered);
}

bool JobCompletion::isDelivered() const
{
    std::lock_guard lock(fLock);
    return fDelivered.has_value();
}

// ---- JobType

void JobType::cancel()
{
    // A job whose pipeline is gone has no worker to tell.
    auto pipeline = fPipeline.lock();
    if (!pipeline)
        return;
    // The cancel frame does not remove the job. It stays in the table until the worker sends a
    // result.
    Zel::Jobs::Frame frame;
    frame.mutable_cancel()->set_jobid(uuidBytes(fJobID));
    try {
        pipeline->sendFrame(frame);
    } catch (const std::exception&) {
        // A cancel that cannot be sent changes nothing; the job completes as the worker says.
    }
}

// ---- Idle shutdown timer: one shot on a thread of its own, cancellable at any time.

class ClientPipeline::IdleTimer {
public:
    IdleTimer(quint64 id, double seconds, std::function<void(quint64)> handler)
        : fID(id), fState(std::make_shared<State>())
    {
        // The thread holds its own shared State, so the timer object can be destroyed before the
        // thread wakes.
        auto state = fState;
        const auto deadline = std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        std::thread([state, deadline, handler = std::move(handler), id] {
            {
                std::unique_lock lock(state->lock);
                // The predicate makes wait_until return true only when the timer was cancelled. In
                // that case the handler is skipped.
                if (state->condition.wait_until(lock, deadline, [&] { return state->cancelled; }))
                    return;
            }
            // The handler runs without the state lock. A cancel that comes after this point does
            // not stop it, so idleTimerFired checks the timer's id.
            handler(id);
        }).detach();
    }
    ~IdleTimer() { cancel(); }
    void cancel()
    {
        {
            std::lock_guard lock(fState->lock);
            fState->cancelled = true;
        }
        fState->condition.notify_all();
    }
    quint64 id() const { return fID; }

private:
    struct State {
        std::mutex lock;
        std::condition_variable condition;
        bool cancelled = false;
    };
    quint64 fID;
    std::shared_ptr<State> fState;
};

// A process-wide atomic counter, so timer ids are unique even across pipelines.
static std::atomic<quint64> gNextIdleTimerID{1};

// ---- ClientPipeline

ClientPipeline::ClientPipeline(QString serverAppPath, JobsClientOptions options, TransportFactory factory)
    : fServerAppPath(std::move(serverAppPath)), fOptions(std::move(options)), fFactory(std::move(factory))
{
    if (!fFactory) {
        // Used when the caller supplies no factory: each transport runs its own worker process.
        fFactory = [](const QString& path, const LogSink& log) -> std::shared_ptr<Transport> {
            return std::make_shared<DedicatedProcessTransport>(path, log);
        };
    }
}

ClientPipeline::~ClientPipeline()
{
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(fLock);
        cancelIdleShutdownLocked();
        transport = std::move(fTransport);
    }
    if (transport) {
        // The delegate is cleared before dispose, so the stopping transport does not report back
        // into a pipeline that is being destroyed. dispose runs outside fLock.
        transport->setDelegate({});
        transport->dispose();
    }
}

void ClientPipeline::log(const QString& text) const
{
    if (fOptions.log)
        fOptions.log(text);
}

void ClientPipeline::startTransportLocked()
{
    if (fTransport)
        return;
    auto transport = fFactory(fServerAppPath, fOptions.log);
    // The delegate is set before start, so frames that arrive right after launch have a receiver.
    transport->setDelegate(weak_from_this());
    transport->start();
    // fTransport is assigned only after start succeeds. If start throws, no transport is recorded
    // and the next first job tries again.
    fTransport = std::move(transport);
}

void ClientPipeline::start()
{
    // With lazyStart, the worker is launched only by the first submitted job.
    if (fOptions.lazyStart)
        return;
    std::lock_guard lock(fLock);
    startTransportLocked();
    cancelIdleShutdownLocked();
}

void ClientPipeline::dispose()
{
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(fLock);
        cancelIdleShutdownLocked();
        if (fTransport) {
            fTransport->setDelegate({});
            transport = std::move(fTransport);
        }
    }
    // dispose may wait for the worker to exit, so it runs after fLock is released.
    if (transport)
        transport->dispose();
}

size_t ClientPipeline::jobCount() const
{
    std::lock_guard lock(fLock);
    return static_cast<size_t>(fJobsByID.size());
}

bool ClientPipeline::hasTransport() const
{
    std::lock_guard lock(fLock);
    return fTransport != nullptr;
}

bool ClientPipeline::hasIdleShutdownTimer() const
{
    std::lock_guard lock(fLock);
    return fIdleShutdownTimer != nullptr;
}

std::shared_ptr<Job> ClientPipeline::submit(
    const google::protobuf::MessageLite& payload, std::shared_ptr<Callbacks> callbacks)
{
    const QUuid jobID = QUuid::createUuid();
    auto job = std::make_shared<JobType>(jobID, std::move(callbacks), weak_from_this());

    Zel::Jobs::Frame frame;
    auto* request = frame.mutable_request();
    request->set_protocolversion(1);
    request->set_jobid(uuidBytes(jobID));
    if (!packAny(request->mutable_payload(), payload))
        throw PayloadError(QString::fromStdString(payload.GetTypeName()));

    std::lock_guard lock(fLock);
    // The job enters the table before its request is sent, so an answer from the worker can always
    // find it.
    fJobsByID.insert(jobID, job);
    // The transport is started only when the table goes from empty to one job. Any pending idle
    // shutdown is cancelled because the table is no longer empty.
    if (fJobsByID.size() == 1) {
        try {
            startTransportLocked();
        } catch (...) {
            // A job left behind here would keep the table non-empty, and the worker is only
            // launched when the table goes from empty to one: take it out again.
            removeJobLocked(jobID);
            throw;
        }
        cancelIdleShutdownLocked();
    }
    log(QStringLiteral("Job ") + jobIDString(jobID) + QStringLiteral(" submitted"));
    if (fTransport) {
        try {
            fTransport->send(frame);
        } catch (...) {
            // A request that could not be sent gets no answer, so the job is dropped and the error
            // goes to the caller.
            removeJobLocked(jobID);
            throw;
        }
    }
    return job;
}

void ClientPipeline::sendFrame(const Zel::Jobs::Frame& frame)
{
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(fLock);
        // The transport is copied under the lock and used outside it. A blocking write then does
        // not hold fLock, and the transport stays alive even if dispose clears fTransport in the
        // meantime. With no transport, the frame is dropped.
        transport = fTransport;
    }
    if (transport)
        transport->send(frame);
}

void ClientPipeline::removeJobLocked(const QUuid& jobID)
{
    fJobsByID.remove(jobID);
    // The idle countdown starts only when the last job leaves, a delay is configured and a worker
    // is running.
    if (fJobsByID.isEmpty() && fOptions.idleShutdownDelay && fTransport)
        scheduleIdleShutdownLocked();
}

std::shared_ptr<JobType> ClientPipeline::findJob(const std::string& jobIDBytes, bool remove)
{
    const QUuid jobID = uuidFromBytes(jobIDBytes);
    std::shared_ptr<JobType> job;
    {
        std::lock_guard lock(fLock);
        job = fJobsByID.value(jobID);
        // An unknown ID includes frames that arrive for a job after its result removed it.
        if (!job)
            throw ClientPipelineError(ClientPipelineError::jobNotFound, jobID);
        if (remove)
            removeJobLocked(jobID);
    }
    if (remove)
        log(QStringLiteral("Job ") + jobIDString(jobID) + QStringLiteral(" completed"));
    return job;
}

void ClientPipeline::scheduleIdleShutdownLocked()
{
    // A running timer is left as it is.
    if (fIdleShutdownTimer || !fOptions.idleShutdownDelay)
        return;
    std::weak_ptr<ClientPipeline> weak = weak_from_this();
    fIdleShutdownTimer =
        std::make_shared<IdleTimer>(gNextIdleTimerID++, *fOptions.idleShutdownDelay, [weak](quint64 id) {
            if (auto pipeline = weak.lock())
                pipeline->idleTimerFired(id);
        });
}

void ClientPipeline::cancelIdleShutdownLocked()
{
    if (fIdleShutdownTimer) {
        fIdleShutdownTimer->cancel();
        fIdleShutdownTimer.reset();
    }
}

void ClientPipeline::idleTimerFired(quint64 timerID)
{
    std::lock_guard lock(fLock);
    // A stale firing is ignored: one from a timer that was cancelled or replaced, identified by
    // its id.
    if (!fIdleShutdownTimer || fIdleShutdownTimer->id() != timerID)
        return;
    // A job submitted after the countdown began keeps the worker running.
    if (!fJobsByID.isEmpty())
        return;
    cancelIdleShutdownLocked();
    log(QStringLiteral("Idle shutdown — disposing transport"));
    if (fTransport) {
        auto transport = std::move(fTransport);
        transport->setDelegate({});
        transport->dispose();
    }
}

void ClientPipeline::transportDidReceiveFrame(const Zel::Jobs::Frame& frame)
{
    try {
        // Every exception stops here, so the transport's reader thread never receives one. Errors
        // such as jobNotFound only reach the log.
        dispatchFrame(frame);
    } catch (const std::exception& error) {
        log(QStringLiteral("Error processing frame: ") + errorDescription(error));
    } catch (...) {
        log(QStringLiteral("Error processing frame: unknown error"));
    }
}

void ClientPipeline::transportDidStop(const Transport* transport)
{
    std::shared_ptr<Transport> stopped;
    QList<std::shared_ptr<JobType>> orphans;
    {
        std::lock_guard lock(fLock);
        // Only the current transport counts. A transport that was already disposed or replaced is
        // ignored.
        if (!fTransport || fTransport.get() != transport)
            return;
        log(QStringLiteral("Transport stopped"));
        stopped = std::move(fTransport);
        stopped->setDelegate({});
        // Jobs the old worker will never answer would keep the table non-empty forever, and
        // with it the next worker from being launched: they fail now.
        orphans = fJobsByID.values();
        fJobsByID.clear();
    }
    for (const auto& job : orphans) {
        // Never answered, so never done: its event may not have been delivered.
        log(QStringLiteral("Job ") + jobIDString(job->jobID()) +
            QStringLiteral(" failed: the worker stopped before answering"));
        const JobsErrorRef error =
            std::make_shared<ClientPipelineError>(ClientPipelineError::workerStopped, job->jobID());
        // Callbacks run outside fLock, in the same order as for a failed result: onFailed, then
        // delivery, then onCompleted.
        try {
            for (const auto& f : job->callbacks()->onFailedCallbacks)
                f({error});
            job->completion().deliver(JobOutcome{std::nullopt, error});
            for (const auto& f : job->callbacks()->onCompletedCallbacks)
                f();
        } catch (const std::exception& e) {
            log(QStringLiteral("Error processing frame: ") + errorDescription(e));
        }
        // If a callback threw, this delivers the outcome anyway. Otherwise deliver ignores the
        // second call.
        job->completion().deliver(JobOutcome{std::nullopt, error});
    }
    // The worker's pipes are released here, outside the pipeline lock.
    stopped.reset();
}

void ClientPipeline::dispatchFrame(const Zel::Jobs::Frame& frame)
{
    switch (frame.message_case()) {
    case Zel::Jobs::Frame::kResult:
        handleResult(frame.result());
        break;
    case Zel::Jobs::Frame::kProgress:
        handleProgress(frame.progress());
        break;
    case Zel::Jobs::Frame::kStatus:
        handleStatus(frame.status());
        break;
    case Zel::Jobs::Frame::kJobStarted:
        handleStarted(frame.jobstarted());
        break;
    case Zel::Jobs::Frame::kContinuationRequest:
        handleContinuation(frame.continuationrequest());
        break;
    // These kinds only travel from client to worker, so the client ignores them when it receives
    // them, together with empty frames.
    case Zel::Jobs::Frame::kRequest:
    case Zel::Jobs::Frame::kContinuationResponse:
    case Zel::Jobs::Frame::kCancel:
    case Zel::Jobs::Frame::MESSAGE_NOT_SET:
        break;
    }
}

void ClientPipeline::handleStarted(const Zel::Jobs::JobStartedMessage& message)
{
    auto job = findJob(message.jobid(), false);
    for (const auto& f : job->callbacks()->onStartedCallbacks)
        f();
}

void ClientPipeline::handleStatus(const Zel::Jobs::StatusMessage& message)
{
    auto job = findJob(message.jobid(), false);
    const Any payload = message.has_payload() ? message.payload() : Any();
    for (const auto& f : job->callbacks()->onStatusCallbacks)
        f(payload);
}

static double seconds(const google::protobuf::Duration& duration)
{
    // For example, 2 seconds and 500000000 nanos give 2.5.
    return static_cast<double>(duration.seconds()) + static_cast<double>(duration.nanos()) / 1e9;
}

void ClientPipeline::handleProgress(const Zel::Jobs::ProgressMessage& message)
{
    auto job = findJob(message.jobid(), false);
    JobProgress progress;
    switch (message.state()) {
    case Zel::Jobs::ProgressMessage::Running:
        progress.state = ProgressState::running;
        break;
    case Zel::Jobs::ProgressMessage::Completed:
        progress.state = ProgressState::completed;
        break;
    // Any state other than Running or Completed is reported as notStarted.
    default:
        progress.state = ProgressState::notStarted;
        break;
    }
    progress.normalizedPercent = message.normalizedpercent();
    progress.completedWork = message.completedwork();
    progress.totalWork = message.totalwork();
    // A missing duration is reported as 0 seconds.
    progress.elapsedTime = message.has_elapsedtime() ? seconds(message.elapsedtime()) : 0;
    progress.estimatedTimeRemaining =
        message.has_estimatedtimeremaining() ? seconds(message.estimatedtimeremaining()) : 0;
    const Any payload = message.has_payload() ? message.payload() : Any();
    for (const auto& f : job->callbacks()->onProgressCallbacks)
        f(payload, progress);
}

void ClientPipeline::handleResult(const Zel::Jobs::ResultMessage& message)
{
    // The job leaves the table before any callback runs, so it is done even if a callback throws.
    auto job = findJob(message.jobid(), true);
    const Callbacks& callbacks = *job->callbacks();
    JobOutcome outcome;
    const auto& wire = message.outcome();
    switch (wire.outcome_case()) {
    case Zel::Jobs::Outcome::kSucceeded:
        if (wire.succeeded().has_payload())
            outcome.payload = wire.succeeded().payload();
        break;
    case Zel::Jobs::Outcome::kFailed:
        outcome.error = std::make_shared<JobError>(jobErrorFromWire(wire.failed().error()));
        break;
    case Zel::Jobs::Outcome::kCanceled:
        outcome.error = std::make_shared<CancellationError>();
        break;
    case Zel::Jobs::Outcome::OUTCOME_NOT_SET:
        // A result with no outcome becomes an unknownJobOutcome error and is reported through
        // onFailed.
        outcome.error = std::make_shared<ClientPipelineError>(ClientPipelineError::unknownJobOutcome, job->jobID());
        break;
    }

    try {
        switch (wire.outcome_case()) {
        case Zel::Jobs::Outcome::kSucceeded: {
            const Any payload = outcome.payload.value_or(Any());
            for (const auto& f : callbacks.onSucceededCallbacks)
                f(payload);
            break;
        }
        case Zel::Jobs::Outcome::kCanceled:
            for (const auto& f : callbacks.onCanceledCallbacks)
                f();
            break;
        case Zel::Jobs::Outcome::kFailed:
        case Zel::Jobs::Outcome::OUTCOME_NOT_SET:
            for (const auto& f : callbacks.onFailedCallbacks)
                f({outcome.error});
            break;
        }
    } catch (...) {
        // A failing callback stops the remaining callbacks, but whoever waits for the job's
        // result still gets it; it would wait forever otherwise.
        job->completion().deliver(outcome);
        // The exception reaches transportDidReceiveFrame, which logs it. onCompleted callbacks are
        // skipped.
        throw;
    }
    // Waiters on the completion see the outcome before the onCompleted callbacks run.
    job->completion().deliver(outcome);
    for (const auto& f : callbacks.onCompletedCallbacks)
        f();
}

void ClientPipeline::handleContinuation(const Zel::Jobs::ContinuationRequestMessage& message)
{
    auto job = findJob(message.jobid(), false);
    const std::string requestID = message.requestid();
    // A request ID of another length could not be echoed back in a valid response.
    if (requestID.size() != 16)
        throw ClientPipelineError(ClientPipelineError::invalidID);
    // The payload is copied into a byte string, so the asynchronous block holds no reference into
    // the frame, which belongs to the reader.
    const std::string payloadData =
        message.has_payload() ? message.payload().SerializeAsString() : Any().SerializeAsString();
    auto callbacks = job->callbacks();
    std::weak_ptr<ClientPipeline> sender = weak_from_this();

    // Continuation callbacks run on the global queue, not on the transport's reader thread, and
    // they may take their time.
    dispatchGlobalAsync([requestID, payloadData, callbacks, sender] {
        Zel::Jobs::Frame frame;
        auto* response = frame.mutable_continuationresponse();
        response->set_requestid(requestID);
        auto* outcome = response->mutable_outcome();
        auto fail = [outcome](const QString& type, const QString& text) {
            auto* error = outcome->mutable_failed()->mutable_error();
            error->set_type(type.toStdString());
            error->set_message(text.toStdString());
        };
        Any payload;
        if (!payload.ParseFromString(payloadData)) {
            fail(QStringLiteral("FrameDecodeError"), QStringLiteral("The continuation payload could not be decoded."));
        } else {
            try {
                MessagePtr answer;
                for (const auto& f : callbacks->onContinuationCallbacks) {
                    answer = f(payload);
                    if (answer)
                        break; // the first callback with an answer gives it
                }
                // With no answer, the outcome is a success without a payload. Because outcome is a
                // oneof, a later fail() replaces the success.
                auto* succeeded = outcome->mutable_succeeded();
                if (answer && !packAny(succeeded->mutable_payload(), *answer))
                    fail(QStringLiteral("PayloadError"),
                        PayloadError(QString::fromStdString(answer->GetTypeName())).description());
            } catch (const std::exception& error) {
                fail(errorTypeName(error), errorDescription(error));
            } catch (...) {
                fail(QStringLiteral("unknown"), QStringLiteral("unknown error"));
            }
        }
        // If the pipeline is gone by now, no answer is sent.
        auto pipeline = sender.lock();
        if (!pipeline)
            return;
        try {
            pipeline->sendFrame(frame);
        } catch (const std::exception&) {
        }
    });
}

// ---- JobBuilder

JobBuilder::JobBuilder(std::shared_ptr<ClientPipeline> pipeline, const google::protobuf::MessageLite& payload)
    : fPipeline(std::move(pipeline)), fPayload(payload.New()), fCallbacks(std::make_shared<Callbacks>())
{
    // New() makes an empty message of the payload's type, and the merge copies the payload into
    // it. The builder then holds its own copy, independent of the caller's message.
    fPayload->CheckTypeAndMergeFrom(payload);
}

JobBuilder& JobBuilder::onStarted(std::function<void()> f)
{
    fCallbacks->onStartedCallbacks.push_back(std::move(f));
    return *this;
}

JobBuilder& JobBuilder::onStatus(std::function<void(const Any&)> f)
{
    fCallbacks->onStatusCallbacks.push_back(std::move(f));
    return *this;
}

JobBuilder& JobBuilder::onProgress(std::function<void(const JobProgress&)> f)
{
    fCallbacks->onProgressCallbacks.push_back(
        [f = std::move(f)](const Any&, const JobProgress& progress) { f(progress); });
    return *this;
}

JobBuilder& JobBuilder::onProgress(std::function<void(const Any&, const JobProgress&)> f)
{
    fCallbacks->onProgressCallbacks.push_back(std::move(f));
    return *this;
}

JobBuilder& JobBuilder::onFailed(std::function<void(const std::vector<JobsErrorRef>&)> f)
{
    fCallbacks->onFailedCallbacks.push_back(std::move(f));
    return *this;
}

JobBuilder& JobBuilder::onFailed(std::function<void(const JobsErrorRef&)> f)
{
    fCallbacks->onFailedCallbacks.push_back([f = std::move(f)](const std::vector<JobsErrorRef>& errors) {
        // Only the first error is forwarded, and an empty list calls nothing.
        if (!errors.empty())
            f(errors.front());
    });
    return *this;
}

JobBuilder& JobBuilder::onCanceled(std::function<void()> f)
{
    fCallbacks->onCanceledCallbacks.push_back(std::move(f));
    return *this;
}

JobBuilder& JobBuilder::onCompleted(std::function<void()> f)
{
    fCallbacks->onCompletedCallbacks.push_back(std::move(f));
    return *this;
}

JobBuilder& JobBuilder::onSucceededAny(std::function<void(const Any&)> f)
{
    fCallbacks->onSucceededCallbacks.push_back(std::move(f));
    return *this;
}

std::shared_ptr<Job> JobBuilder::start()
{
    // Each call submits a new job with a new ID. All jobs from the same builder share the same
    // callback object.
    return fPipeline->submit(*fPayload, fCallbacks);
}

// ---- JobsClient

JobsClient::JobsClient(QString serverAppPath, JobsClientOptions options, ClientPipeline::TransportFactory factory)
    : fPipeline(std::make_shared<ClientPipeline>(std::move(serverAppPath), std::move(options), std::move(factory)))
{
}

JobsClient::~JobsClient()
{
    // The pipeline is disposed here, so the worker is shut down even while JobBuilders or jobs
    // still refer to the pipeline.
    fPipeline->dispose();
}

void JobsClient::start()
{
    fPipeline->start();
}

void JobsClient::dispose()
{
    fPipeline->dispose();
}

JobBuilder JobsClient::job(const google::protobuf::MessageLite& payload)
{
    return JobBuilder(fPipeline, payload);
}
