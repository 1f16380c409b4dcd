// Arbitrary byte streams through frame reading and frame dispatch into a job client.
// Input: one flag byte, then the stream. With the flag's low bit set, every 16-byte job ID in a
// decoded frame is replaced by the ID of a job the client has registered, so the callbacks and
// result handling are reached and not only the "job not found" path.
#include "Telemetry.pb.h"
#include "telemetry/FrameCodec.h"
#include "telemetry/JobsClient.h"

#include <cstring>

namespace {

struct Harness {
    Harness()
        : client(QStringLiteral("unused"), options(),
              [this](const QString&, const LogSink&) -> std::shared_ptr<Transport> {
                  auto [ours, theirs] = InProcessFrameTransport::makePair();
                  peer = theirs;
                  return ours;
              })
    {
    }

    static JobsClientOptions options()
    {
        JobsClientOptions o;
        o.log = [](const QString& text) { (void)text.size(); };
        return o;
    }

    // A registered job with a handler of every kind.
    void ensureJob()
    {
        if (job && client.pipeline()->jobCount() > 0)
            return;
        Zel::Jobs::WellKnown::Echo echo;
        echo.set_value("fuzz");
        job = client.job(echo)
                  .onStarted([] {})
                  .onStatus<Zel::Telemetry::Messages::StatusUpdate>(
                      [](const Zel::Telemetry::Messages::StatusUpdate& s) { (void)s.status().size(); })
                  .onProgress<Zel::Jobs::WellKnown::EchoResult>(
                      [](const Zel::Jobs::WellKnown::EchoResult&, const JobProgress&) {})
                  .onProgress([](const JobProgress& p) { (void)p.estimatedTimeRemaining; })
                  .onContinuationRequested<Zel::Jobs::WellKnown::Echo>(
                      [](const Zel::Jobs::WellKnown::Echo& question) -> MessagePtr {
                          auto answer = std::make_unique<Zel::Jobs::WellKnown::EchoResult>();
                          answer->set_value(question.value());
                          return answer;
                      })
                  .onFailed([](const std::vector<JobsErrorRef>& errors) {
                      for (const auto& e : errors)
                          (void)e->description().size();
                  })
                  .onCanceled([] {})
                  .onSucceeded<Zel::Jobs::WellKnown::EchoResult>([](const Zel::Jobs::WellKnown::EchoResult&) {})
                  .onCompleted([] {})
                  .start();
        id = job->jobID().toRfc4122().toStdString();
    }

    JobsClient client;
    std::shared_ptr<InProcessFrameTransport> peer;
    std::shared_ptr<Job> job;
    std::string id;
};

void retarget(Zel::Jobs::Frame& frame, const std::string& id)
{
    auto fix = [&](std::string* field) {
        if (field->size() == 16)
            *field = id;
    };
    switch (frame.message_case()) {
    case Zel::Jobs::Frame::kResult:
        fix(frame.mutable_result()->mutable_jobid());
        break;
    case Zel::Jobs::Frame::kProgress:
        fix(frame.mutable_progress()->mutable_jobid());
        break;
    case Zel::Jobs::Frame::kStatus:
        fix(frame.mutable_status()->mutable_jobid());
        break;
    case Zel::Jobs::Frame::kJobStarted:
        fix(frame.mutable_jobstarted()->mutable_jobid());
        break;
    case Zel::Jobs::Frame::kContinuationRequest:
        fix(frame.mutable_continuationrequest()->mutable_jobid());
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* harness = new Harness;
    if (size == 0)
        return 0;
    const bool retargeting = data[0] & 1;
    size_t offset = 1;
    FrameReader reader([&](void* buffer, size_t count) -> ssize_t {
        const size_t n = std::min(count, size - offset);
        std::memcpy(buffer, data + offset, n);
        offset += n;
        return static_cast<ssize_t>(n);
    });
    harness->ensureJob();
    try {
        Zel::Jobs::Frame frame;
        while (reader.readFrame(frame)) {
            if (retargeting) {
                harness->ensureJob();
                retarget(frame, harness->id);
            }
            harness->client.pipeline()->transportDidReceiveFrame(frame);
        }
    } catch (const std::exception&) {
        // Read, framing and decoding errors end the stream, as on the pipe.
    }
    return 0;
}
