/*
 * Builds release entries and property-list versions lists, and records download reports for the
 * update tests. releaseEntry derives every URL and description from the version. versionsList
 * turns a list of such maps into property-list XML. RecordingTarget keeps each completion callback
 * in arrival order.
 */
#pragma once
// Release entries, versions lists and a recording completion target for the update tests.
#include "update/UpdateTypes.h"
#include "util/PropertyList.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

// Every text and URL embeds the version, so entries for 5.2.1 and 6.0 yield distinct routes such
// as /notes-5.2.1.html and /image-6.0.img under urlBase.
inline QVariantMap releaseEntry(const QString& version, const QString& urlBase = QStringLiteral("https://example.org"),
    const QString& identifier = QStringLiteral("com.corvane.monitor"))
{
    return QVariantMap{
        {QStringLiteral("CFBundleIdentifier"), identifier},
        {QStringLiteral("CFBundleVersion"), version},
        {QStringLiteral("New Version Description"), QStringLiteral("Corvane ") + version},
        {QStringLiteral("Update Description"), QStringLiteral("Fixes for ") + version},
        {QStringLiteral("Update Features"), QStringLiteral("Faster rebuilds")},
        {QStringLiteral("Release Notes URL"), urlBase + QStringLiteral("/notes-") + version + QStringLiteral(".html")},
        {QStringLiteral("Release Notes Description"), QStringLiteral("Release notes ") + version},
        {QStringLiteral("Image File URL"), urlBase + QStringLiteral("/image-") + version + QStringLiteral(".img")},
        {QStringLiteral("Image File Description"), QStringLiteral("Installer ") + version},
    };
}

inline QByteArray versionsList(const QVariantList& entries)
{
    return PropertyList::toXml(QVariant(entries));
}

struct Report {
    int32_t operation, state, error, percent;
};

class RecordingTarget : public UpdateDownloadTarget {
public:
    void downloadCompleteWithOperation(int32_t operation, int32_t state, int32_t error, int32_t percent) override
    {
        reports.push_back({operation, state, error, percent});
    }
    // True only when at least one report arrived and the newest one is in the finished state;
    // earlier finished reports do not count.
    bool finished() const { return !reports.empty() && reports.back().state == UpdateState::kFinished; }
    // Precondition: reports must not be empty, since back() on an empty vector is undefined.
    const Report& last() const { return reports.back(); }
    int count(int32_t state) const
    {
        int n = 0;
        for (const Report& r : reports)
            n += r.state == state;
        return n;
    }
    std::vector<Report> reports;
};
