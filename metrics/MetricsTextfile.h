#pragma once
// Writes the metrics file node_exporter's textfile collector reads: a temporary file in the same
// folder, made readable to everyone, flushed and renamed over the old file, so the collector
// never sees half a file. The collector's folder may belong to another user, so no symbolic link
// is followed: not the folder itself (a folder that is a link is refused), not the temporary
// file, and the rename replaces a link at the path instead of writing through it.
#include <QByteArray>
#include <QString>

// False with a reason when the folder is missing or the file cannot be written; the old file
// then stays as it was.
bool WriteMetricsTextfile(const QString& path, const QByteArray& text, QString* error);
