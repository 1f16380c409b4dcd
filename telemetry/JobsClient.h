#pragma once
// The job client: submits protobuf messages as jobs to a worker process and turns the frames
// that come back into callbacks on the main thread.
#include "telemetry/JobErrors.h"
#include "telemetry/Transport.h"

#include "Jobs.pb.h"

#include <google/protobuf/any.pb.h>

#include <QHash>
#include <QUuid>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct JobsClientOptions {
    std::optional<double> idleShutdownDelay; // seconds; none: the worker is never stopped for idleness
    bool lazyStart = true;
    LogSink log; // empty: no logging at all
};

enum class ProgressState { notStarted = 0, running = 1, completed = 2 };

struct JobProgress {
    ProgressState state = ProgressState::notStarted;
    double normalizedPercent = 0;
    double completedWork = 0;
    double totalWork = 0;
    double elapsedTime = 0;                       // seconds
    std::optional<double> estimatedTimeRemaining; // seconds; always set for received progress
};

// What became of a job: success with an optional payload, or failure with an error.
struct JobOutcome {
    std::optional<google::protobuf::Any> payload;
    JobsErrorRef error;
    bool succeeded() const { return !error; }
};

using Any = google::protobuf::Any;
using MessagePtr = std::unique_ptr<google::protobuf::MessageLite>;

// The callback lists shared by a builder and the job it creates. Every callback may throw; the
// first one that does stops the rest of its frame's processing.
struct Callbacks {
    std::vector<std::function<void()>> onStartedCallbacks;
    std::vector<std::function<void(const Any&)>> onStatusCallbacks;
    std::vector<std::function<void(const std::vector<JobsErrorRef>&)>> onFailedCallbacks;
    std::vector<std::function<void()>> onCanceledCallbacks;
    std::vector<std::function<void(const Any&, const JobProgress&)>> onProgressCallbacks;
    // Run on a background thread; a null result means "no answer from this callback".
    std::vector<std::function<MessagePtr(const Any&)>> onContinuationCallbacks;
    std::vector<std::function<void(const Any&)>> onSucceededCallbacks;
    std::vector<std::function<void()>> onCompletedCallbacks;
};

// Decodes an Any as M when it holds M; otherwise nothing.
template <class M> std::optional<M> unpackAny(const Any& any)
{
    if (!any.template Is<M>())
        return std::nullopt;
    M message;
    if (!any.UnpackTo(&message))
        return std::nullopt;
    return message;
}

// Delivered once; waiters that come later get the stored outcome at once.
class JobCompletion {
public:
    JobCompletion();
    // Stores the outcome and resumes the waiters; later calls change nothing.
    void deliver(JobOutcome outcome);
    // A future that resolves once with the outcome.
    std::shared_future<JobOutcome> result() const { return fFuture; }
    // Calls waiter with the outcome: at once when delivered, otherwise on delivery (on the
    // delivering thread, after the completion's lock is released).
    void whenDelivered(std::function<void(const JobOutcome&)> waiter);
    bool isDelivered() const;

private:
    mutable std::mutex fLock;
    std::optional<JobOutcome> fDelivered;
    std::vector<std::function<void(const JobOutcome&)>> fPending;
    std::promise<JobOutcome> fPromise;
    std::shared_future<JobOutcome> fFuture;
};

class ClientPipeline;

class Job {
public:
    virtual ~Job() = default;
    virtual QUuid jobID() const = 0;
    // Asks the worker to cancel; the job stays registered until its result arrives.
    virtual void cancel() = 0;
    virtual std::shared_future<JobOutcome> result() const = 0;
};

class JobType : public Job {
public:
    JobType(QUuid jobID, std::shared_ptr<Callbacks> callbacks, std::weak_ptr<ClientPipeline> pipeline)
        : fJobID(jobID), fCallbacks(std::move(callbacks)), fPipeline(std::move(pipeline))
    {
    }
    QUuid jobID() const override { return fJobID; }
    void cancel() override;
    std::shared_future<JobOutcome> result() const override { return fCompletion.result(); }
    const std::shared_ptr<Callbacks>& callbacks() const { return fCallbacks; }
    JobCompletion& completion() { return fCompletion; }

private:
    QUuid fJobID;
    std::shared_ptr<Callbacks> fCallbacks;
    std::weak_ptr<ClientPipeline> fPipeline;
    JobCompletion fCompletion;
};

class ClientPipeline : public TransportDelegate, public std::enable_shared_from_this<ClientPipeline> {
public:
    using TransportFactory =
        std::function<std::shared_ptr<Transport>(const QString& serverAppPath, const LogSink& log)>;
    // factory: how a transport is made; empty: a DedicatedProcessTransport for serverAppPath.
    ClientPipeline(QString serverAppPath, JobsClientOptions options, TransportFactory factory = {});
    ~ClientPipeline() override;

    void start(); // starts the transport now when lazyStart is off; throws the launch error
    void dispose();
    // Registers and sends a job; throws the packing, launch or send error (the job is then
    // not left registered).
    std::shared_ptr<Job> submit(const google::protobuf::MessageLite& payload, std::shared_ptr<Callbacks> callbacks);
    // Sends a frame when a transport exists; throws its send error.
    void sendFrame(const Zel::Jobs::Frame& frame);

    void transportDidReceiveFrame(const Zel::Jobs::Frame& frame) override;
    void transportDidStop(const Transport* transport) override;

    size_t jobCount() const;
    bool hasTransport() const;
    bool hasIdleShutdownTimer() const;
    const JobsClientOptions& options() const { return fOptions; }

private:
    class IdleTimer;
    void log(const QString& text) const;
    void startTransportLocked();
    std::shared_ptr<JobType> findJob(const std::string& jobID, bool remove);
    void removeJobLocked(const QUuid& jobID);
    void scheduleIdleShutdownLocked();
    void cancelIdleShutdownLocked();
    void idleTimerFired(quint64 timerID);
    void dispatchFrame(const Zel::Jobs::Frame& frame);
    void handleStarted(const Zel::Jobs::JobStartedMessage& message);
    void handleStatus(const Zel::Jobs::StatusMessage& message);
    void handleProgress(const Zel::Jobs::ProgressMessage& message);
    void handleResult(const Zel::Jobs::ResultMessage& message);
    void handleContinuation(const Zel::Jobs::ContinuationRequestMessage& message);

    QString fServerAppPath;
    JobsClientOptions fOptions;
    TransportFactory fFactory;
    std::shared_ptr<IdleTimer> fIdleShutdownTimer;
    mutable std::recursive_mutex fLock;
    std::shared_ptr<Transport> fTransport;
    QHash<QUuid, std::shared_ptr<JobType>> fJobsByID;
};

// Collects callbacks for one job; start() submits it. Registration calls chain.
class JobBuilder {
public:
    JobBuilder(std::shared_ptr<ClientPipeline> pipeline, const google::protobuf::MessageLite& payload);

    JobBuilder& onStarted(std::function<void()> f);
    JobBuilder& onStatus(std::function<void(const Any&)> f);
    template <class M, class F> JobBuilder& onStatus(F f)
    {
        return onStatus(std::function<void(const Any&)>([f](const Any& any) {
            if (auto m = unpackAny<M>(any))
                f(*m);
        }));
    }
    JobBuilder& onProgress(std::function<void(const JobProgress&)> f);
    JobBuilder& onProgress(std::function<void(const Any&, const JobProgress&)> f);
    template <class M, class F> JobBuilder& onProgress(F f)
    {
        return onProgress(
            std::function<void(const Any&, const JobProgress&)>([f](const Any& any, const JobProgress& progress) {
                if (auto m = unpackAny<M>(any))
                    f(*m, progress);
            }));
    }
    // f receives the payload as M and returns the answer (null: none). It runs on a background
    // thread.
    template <class M, class F> JobBuilder& onContinuationRequested(F f)
    {
        fCallbacks->onContinuationCallbacks.push_back([f](const Any& any) -> MessagePtr {
            if (auto m = unpackAny<M>(any))
                return f(*m);
            return nullptr;
        });
        return *this;
    }
    JobBuilder& onFailed(std::function<void(const std::vector<JobsErrorRef>&)> f);
    JobBuilder& onFailed(std::function<void(const JobsErrorRef&)> f);
    JobBuilder& onCanceled(std::function<void()> f);
    JobBuilder& onCompleted(std::function<void()> f);
    template <class M, class F> JobBuilder& onSucceeded(F f)
    {
        fCallbacks->onSucceededCallbacks.push_back([f](const Any& any) {
            if (auto m = unpackAny<M>(any))
                f(*m);
        });
        return *this;
    }
    // Succeeded callback that receives the payload as sent (empty when the worker sent none).
    JobBuilder& onSucceededAny(std::function<void(const Any&)> f);

    // Submits the job; throws the packing, launch or send error.
    std::shared_ptr<Job> start();

private:
    std::shared_ptr<ClientPipeline> fPipeline;
    std::shared_ptr<google::protobuf::MessageLite> fPayload;
    std::shared_ptr<Callbacks> fCallbacks;
};

class JobsClient {
public:
    explicit JobsClient(
        QString serverAppPath, JobsClientOptions options = {}, ClientPipeline::TransportFactory factory = {});
    ~JobsClient();
    JobsClient(const JobsClient&) = delete;
    JobsClient& operator=(const JobsClient&) = delete;

    void start();
    void dispose();
    JobBuilder job(const google::protobuf::MessageLite& payload);

    const JobsClientOptions& options() const { return fPipeline->options(); }
    const std::shared_ptr<ClientPipeline>& pipeline() const { return fPipeline; }

private:
    std::shared_ptr<ClientPipeline> fPipeline;
};

// Text form of a job identifier: upper-case 8-4-4-4-12.
QString jobIDString(const QUuid& jobID);
