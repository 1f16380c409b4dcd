// Jobs through the real Corvane-Worker: jobs per second and the median latency from start() to
// the success callback, one job at a time and with many jobs in flight.
// A program to run by hand (bin/bench_jobs_roundtrip); not a test.
#include "Telemetry.pb.h"
#include "telemetry/JobsClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

QString workerPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Corvane-Worker");
}

void runUntil(const bool& flag)
{
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

Zel::Telemetry::Messages::SendEvent sampleEvent()
{
    Zel::Telemetry::Messages::SendEvent event;
    event.set_eventname("Disk appeared");
    (*event.mutable_properties())["Bus"] = "SATA";
    (*event.mutable_properties())["Model"] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    (*event.mutable_measurements())["Size"] = 4e12;
    return event;
}

template <class Message> void sequential(benchmark::State& state, const Message& payload)
{
    JobsClient client(workerPath());
    client.job(payload).start(); // launch the worker outside the timed loop
    std::vector<double> latencies;
    for (auto _ : state) {
        bool done = false;
        const auto begin = std::chrono::steady_clock::now();
        client.job(payload)
            .onSucceededAny([&](const Any&) { done = true; })
            .onFailed([&](const std::vector<JobsErrorRef>&) { done = true; })
            .start();
        runUntil(done);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(latencies.begin(), latencies.end());
    state.SetItemsProcessed(state.iterations());
    if (!latencies.empty())
        state.counters["median_us"] = latencies[latencies.size() / 2];
    client.dispose();
}

template <class Message> void inFlight(benchmark::State& state, const Message& payload)
{
    JobsClient client(workerPath());
    const int64_t batch = state.range(0);
    for (auto _ : state) {
        int64_t remaining = batch;
        bool done = false;
        for (int64_t i = 0; i < batch; ++i)
            client.job(payload).onCompleted([&] { done = --remaining == 0; }).start();
        runUntil(done);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    client.dispose();
}

void BM_PingSequential(benchmark::State& state)
{
    sequential(state, Zel::Jobs::WellKnown::Ping());
}
void BM_SendEventSequential(benchmark::State& state)
{
    sequential(state, sampleEvent());
}
void BM_PingInFlight(benchmark::State& state)
{
    inFlight(state, Zel::Jobs::WellKnown::Ping());
}
void BM_SendEventInFlight(benchmark::State& state)
{
    inFlight(state, sampleEvent());
}

} // namespace

BENCHMARK(BM_PingSequential)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SendEventSequential)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PingInFlight)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SendEventInFlight)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Events go to a private spool, never to the real log folder.
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("var/log/corvane"));
    qputenv("CORVANE_ROOT", root.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
