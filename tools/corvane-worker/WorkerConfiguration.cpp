#include "WorkerConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

WorkerConfiguration ParseWorkerConfiguration(
    const QByteArray& json, const QString& path, const std::function<void(const QString&)>& diagnostic)
{
    WorkerConfiguration configuration;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject()) {
        diagnostic(QStringLiteral("%1 is not a JSON object (%2); using the spool").arg(path, error.errorString()));
        return configuration;
    }
    const QJsonObject object = document.object();
    const QString endpoint = object.value(QStringLiteral("endpoint")).toString();
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!endpoint.isEmpty()) {
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
            diagnostic(QStringLiteral("the endpoint in %1 is not an https:// address; using the spool").arg(path));
        else
            configuration.endpoint = endpoint;
    }
    configuration.caFile = object.value(QStringLiteral("caFile")).toString();
    const int timeout = object.value(QStringLiteral("timeoutSeconds")).toInt(15);
    if (timeout > 0 && timeout <= 600)
        configuration.timeoutSeconds = timeout;
    return configuration;
}
