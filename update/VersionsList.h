#pragma once
// The published versions list: reading it, judging its release entries, choosing the update and
// the upgrade for the running version, and the texts and file names of a chosen entry.
#include "util/Conversions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace VersionsListKey {
inline constexpr const char* kBundleIdentifier = "CFBundleIdentifier";
inline constexpr const char* kBundleVersion = "CFBundleVersion";
inline constexpr const char* kNewVersionDescription = "New Version Description";
inline constexpr const char* kUpdateDescription = "Update Description";
inline constexpr const char* kUpdateFeatures = "Update Features";
inline constexpr const char* kUpgradeDescription = "Upgrade Description";
inline constexpr const char* kUpgradeFeatures = "Upgrade Features";
inline constexpr const char* kReleaseNotesURL = "Release Notes URL";
inline constexpr const char* kReleaseNotesDescription = "Release Notes Description";
inline constexpr const char* kImageFileURL = "Image File URL";
inline constexpr const char* kImageFileDescription = "Image File Description";
} // namespace VersionsListKey

struct VersionsListRules {
    QString bundleIdentifier; // compared without regard to case
    NumVersion runningVersion;
    bool alwaysFindUpdateAvailable = false;                       // also accept the running version itself
    QStringList acceptedDownloadSchemes{QStringLiteral("https")}; // for the entries' file URLs
};

struct ReleaseChoice {
    bool updateAvailable = false;
    bool upgradeAvailable = false;
    QVariantMap update;
    QVariantMap upgrade;
};

// Reads the list's bytes: a property list whose root is one release dictionary or an array of
// them. False (with a reason) when it is not a property list, has another root, or its first
// entry is missing or empty.
bool ParseVersionsList(const QByteArray& data, QVariantList* entries, QString* reason = nullptr);

// All required text keys present as strings, and both file URL keys holding one URL or a list of
// URLs, each with an accepted scheme and a host.
bool IsUsableReleaseDictionary(const QVariantMap& entry, const QStringList& acceptedDownloadSchemes);

// Walks the entries in order; a later qualifying entry replaces an earlier one of its kind.
ReleaseChoice ChooseReleases(const QVariantList& entries, const VersionsListRules& rules);

// The URLs under key: a single string counts as a one-element list; anything else gives none.
QStringList ReleaseURLs(const QVariantMap& entry, const QString& key);

// Language code used to look up a localised sub-dictionary: zh-Hans-CN -> zh-Hans, en_US -> en.
QString ReleaseLanguageCode(const QString& preferredLanguage);

// The entry's text for key, from the sub-dictionary of the first preferred language that has one
// (stopping at English), else the entry's own value; empty when neither is a string.
QString LocalizedReleaseString(const QVariantMap& entry, const QString& key, const QStringList& preferredLanguages);

// The plain file name a download of url is saved under: the last component of the decoded path
// with leading dots removed; empty when nothing safe is left.
QString SafeDownloadFilename(const QString& url);
