#pragma once
// Messages waiting for delivery, kept on disk so that a restart resumes them, and the schedule by
// which an undelivered message is tried again.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <vector>

// When an undelivered message is tried again: after 1, 5, 15 and 60 minutes, then hourly, until
// 24 hours after its first failure; then it is given up.
struct MailRetryPolicy {
    std::vector<std::chrono::milliseconds> delays{
        std::chrono::minutes(1), std::chrono::minutes(5), std::chrono::minutes(15), std::chrono::minutes(60)};
    std::chrono::milliseconds thereafter{std::chrono::minutes(60)};
    std::chrono::milliseconds giveUpAfter{std::chrono::hours(24)};

    // The time (ms since the epoch) of the next attempt after the given number of failed
    // attempts (1 or more), the first of them at firstFailureMs; nothing when it is given up.
    std::optional<qint64> nextAttempt(int failures, qint64 firstFailureMs, qint64 nowMs) const;
};

// One file per message in a folder only the agent's user can enter. A message is written before
// it is queued (replaced on each failed attempt) and removed once delivered or given up.
class MailSpool {
public:
    explicit MailSpool(QString folder);

    // Creates the folder (0700) when missing and refuses one that others can enter or that is
    // not the agent's. False with *error when the spool cannot be used.
    bool open(QString* error);
    const QString& folder() const { return fFolder; }

    // Writes the entry under id (a new id when empty); answers the id, or empty when it could not
    // be written.
    QString store(const QVariantMap& entry, QString id = QString());
    void remove(const QString& id);
    // Every stored entry in the order stored, each with its id under kSpoolIDKey. A file that
    // cannot be read is moved aside (NAME.corrupt) and named in *unreadable.
    QList<QVariantMap> load(QStringList* unreadable);

    static constexpr const char* kSpoolIDKey = "SpoolID";

private:
    QString pathForID(const QString& id) const;
    QString fFolder;
    quint64 fCounter = 0;
};
