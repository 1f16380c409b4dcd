#pragma once
// A user-defaults domain: one property-list file per domain (Paths::userDefaultsPath), holding a
// dictionary. Every change is written through at once (crash-safe: temporary file, then rename).
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class UserDefaults {
public:
    explicit UserDefaults(const QString& domain);
    // A domain kept in a file of the caller's choosing (tests, tools).
    static UserDefaults atPath(const QString& path);

    QString path() const { return fPath; }

    // The whole domain; none when the file is missing, unreadable or not a dictionary.
    std::optional<QVariantMap> persistentDomain() const;
    // Replaces the whole domain; creates the folder (mode 0700) when needed.
    bool setPersistentDomain(const QVariantMap& domain, QString* error = nullptr);
    // Removes the domain's file.
    bool removePersistentDomain();

    QVariant objectForKey(const QString& key) const; // invalid when absent
    // Sets the key, or removes it when value is invalid (a default-constructed QVariant). A file
    // that exists but cannot be read as a dictionary is never written over: it is first moved
    // aside as NAME.corrupt-<time>, and *movedAside says so in one line.
    bool setObjectForKey(const QVariant& value, const QString& key, QString* movedAside = nullptr);
    bool removeObjectForKey(const QString& key, QString* movedAside = nullptr)
    {
        return setObjectForKey(QVariant(), key, movedAside);
    }
    // Changes are written at once; kept so callers can say where they expect them on disk.
    bool synchronize() const { return true; }

private:
    struct AtPath { };
    UserDefaults(const QString& path, AtPath) : fPath(path) { }
    QString fPath;
};
