#pragma once
// The Prometheus text exposition format (version 0.0.4) of a metrics snapshot. Pure: the same
// snapshot always gives the same bytes, so the textfile and the HTTP endpoint agree.
#include "metrics/MetricsSnapshot.h"

#include <QByteArray>

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

QByteArray RenderMetricsText(const MetricsSnapshot& snapshot);

// A label value as the format quotes it: backslash, double quote and line feed escaped.
QByteArray EscapeMetricsLabelValue(const QString& value);
