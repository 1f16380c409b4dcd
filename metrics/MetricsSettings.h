#pragma once
// The admin's choices for the metrics, from the root-owned Metrics.plist in the application
// support folder. Both outputs are off unless the file switches them on.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

inline constexpr const char* kMetricsSettingsFile = "Metrics.plist";
// Outside the range 9100-9999 the Prometheus exporters have taken up.
inline constexpr uint16_t kDefaultMetricsHTTPPort = 10439;
inline constexpr const char* kDefaultMetricsHTTPAddress = "127.0.0.1";
// node_exporter's textfile collector folder on Debian, under CORVANE_ROOT.
inline constexpr const char* kDefaultMetricsTextfilePath = "/var/lib/prometheus/node-exporter/corvane.prom";

struct MetricsSettings {
    bool textfileEnabled = false;
    QString textfilePath; // resolved under CORVANE_ROOT
    bool httpEnabled = false;
    QString httpAddress = QString::fromLatin1(kDefaultMetricsHTTPAddress);
    uint16_t httpPort = kDefaultMetricsHTTPPort;
};

// The settings a property list's value asks for; each key of the wrong type or out of range is
// named in problems and its default kept.
MetricsSettings MetricsSettingsFromPropertyList(const QVariant& value, QStringList* problems);

// Reads <application support>/Metrics.plist; a missing file gives the defaults quietly, any other
// failure the defaults and a problem.
MetricsSettings ReadMetricsSettings(QStringList* problems);
