#pragma once
// Writes the metrics file node_exporter's textfile collector reads: a temporary file in the same
// folder, made readable to everyone, flushed and renamed over the old file, so the collector
// never sees half a file. The rename replaces a symbolic link at the path; it never writes
// through one.
#include <QByteArray>
#include <QString>

// False with a reason when the folder is missing or the file cannot be written; the old file
// then stays as it was.
bool WriteMetricsTextfile(const QString& path, const QByteArray& text, QString* error);
