// Fuzz target: TelemetryWorker.json text through ParseWorkerConfiguration.
//
// Whatever the text, the worker either keeps the spool or gets an https:// endpoint with a host,
// and a time-out between 1 and 600 seconds; a refused file says why in one diagnostic.
#include "WorkerConfiguration.h"

#include <QUrl>

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), qsizetype(size));
    int diagnostics = 0;
    const WorkerConfiguration configuration =
        ParseWorkerConfiguration(json, QStringLiteral("TelemetryWorker.json"), [&](const QString& line) {
            check(!line.isEmpty() && !line.contains(QLatin1Char('\n')));
            ++diagnostics;
        });
    check(diagnostics <= 1);
    check(configuration.timeoutSeconds >= 1 && configuration.timeoutSeconds <= 600);
    if (!configuration.endpoint.isEmpty()) {
        const QUrl url(configuration.endpoint, QUrl::StrictMode);
        check(url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty());
    }
    return 0;
}
