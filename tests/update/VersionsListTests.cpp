// Choosing the update and the upgrade, usable entries, localised texts and download file names.
#include "UpdateTestSupport.h"
#include "update/VersionsList.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// Parses a version literal for the test rules. A literal the parser refuses makes the EXPECT fail
// at once and names the text, so no case runs on an unparsed version.
NumVersion nv(const char* text)
{
    NumVersion v;
    EXPECT_EQ(ConvertStringToNumVersion(text, &v), 1) << text;
    return v;
}

// Entries must match the bundle identifier set here. An entry naming another identifier is
// dropped, while one differing only in letter case is kept. alwaysFindUpdateAvailable lets an
// entry equal to the running version count as an update, as in the case "5.2" with "5.2" listed.
VersionsListRules rulesFor(const char* running, bool always = false)
{
    VersionsListRules rules;
    rules.bundleIdentifier = QStringLiteral("com.corvane.monitor");
    rules.runningVersion = nv(running);
    rules.alwaysFindUpdateAvailable = always;
    return rules;
}

// An empty map yields an empty string, so an expected "" checks that the chosen map carries no
// version.
QString chosenVersion(const QVariantMap& entry)
{
    return entry.value(QStringLiteral("CFBundleVersion")).toString();
}

} // namespace

// Trace of the first case: running 5.2 with 5.3b1, 5.2.1 and 6.0 listed gives 5.2.1 as the update
// (same major, newer) and 6.0 as the upgrade (newer major), and 5.3b1 is passed over. Entries
// equal to or below the running version are not offered unless always is set. A pre-release is
// taken only in cases like 5.2.1b1 to 5.2.1b2, where it shares every number with the running
// version.
TEST(VersionChoice, PicksUpdateAndUpgradeByPackedVersion)
{
    struct Case {
        const char* running;
        QStringList listed;
        bool always;
        QString update;  // empty: none
        QString upgrade; // empty: none
    };
    const std::vector<Case> cases = {
        {"5.2", {"5.3b1", "5.2.1", "6.0"}, false, "5.2.1", "6.0"}, {"5.2.1b1", {"5.2.1b2"}, false, "5.2.1b2", ""},
        {"5.2", {"5.2.1b2"}, false, "", ""}, // pre-release of another minor/patch
        {"5.2", {"5.3b1"}, false, "", ""},
        {"5.2", {"5.2.1", "5.2.2"}, false, "5.2.2", ""}, // later entry wins, not the higher one
        {"5.2", {"5.2.2", "5.2.1"}, false, "5.2.1", ""}, {"5.2", {"6.0", "7.1"}, false, "", "7.1"},
        {"5.2", {"5.2", "4.9", "5.1.9"}, false, "", ""}, {"5.2", {"5.2"}, true, "5.2", ""},
        {"5.2", {"6.0b3"}, false, "", ""},           // pre-release of the next major
        {"5.2", {"5.x", "12.0.0.1"}, false, "", ""}, // unreadable versions are skipped
    };
    // Each listed text becomes one entry in the given order. Order matters because a later update
    // wins over an earlier, higher one.
    for (const Case& c : cases) {
        QVariantList entries;
        for (const QString& v : c.listed)
            entries << releaseEntry(v);
        const ReleaseChoice choice = ChooseReleases(entries, rulesFor(c.running, c.always));
        // Labels any failure in this pass with the running version and the listed ones, e.g. "5.2
        // <- 5.3b1,5.2.1,6.0".
        SCOPED_TRACE(std::string(c.running) + " <- " + c.listed.join(QLatin1Char(',')).toStdString());
        // The flag and the chosen map are checked separately, so a flag that disagrees with the
        // map fails.
        EXPECT_EQ(choice.updateAvailable, !c.update.isEmpty());
        EXPECT_EQ(chosenVersion(choice.update), c.update);
        EXPECT_EQ(choice.upgradeAvailable, !c.upgrade.isEmpty());
        EXPECT_EQ(chosenVersion(choice.upgrade), c.upgrade);
    }
}

// Every unusable entry carries version 5.2.9 and sits before a valid 5.2.1, and the choice must
// still end on 5.2.1.
TEST(VersionChoice, UnusableEntriesAreIgnoredEntirely)
{
    // Builds a 5.2.9 entry with one required key taken out.
    const auto without = [](const char* key) {
        QVariantMap e = releaseEntry(QStringLiteral("5.2.9"));
        e.remove(QString::fromLatin1(key));
        return e;
    };
    // Builds a 5.2.9 entry with one key replaced by a value of the wrong type or a refused form.
    const auto with = [](const char* key, const QVariant& value) {
        QVariantMap e = releaseEntry(QStringLiteral("5.2.9"));
        e.insert(QString::fromLatin1(key), value);
        return e;
    };
    // The cases cover missing keys, texts given as a number or an array, URLs that are not HTTPS,
    // a mirror array that is empty or holds a non-string, and a foreign bundle identifier.
    const QVariantList bad = {
        without("Image File Description"),
        without("Release Notes URL"),
        without("CFBundleVersion"),
        with("Update Features", 12),
        with("Upgrade Description", QVariantList{}),
        with("Image File URL", QStringLiteral("http://example.org/image.img")),        // plain HTTP
        with("Image File URL", QStringLiteral("file:///etc/shadow")),                  // local file
        with("Release Notes URL", QVariantList{QStringLiteral("https://a.org/n"), 3}), // a non-string mirror
        with("Release Notes URL", QVariantList{}),
        with("CFBundleIdentifier", QStringLiteral("com.corvane.other")),
    };
    for (const QVariant& entry : bad) {
        const ReleaseChoice choice = ChooseReleases({entry, releaseEntry(QStringLiteral("5.2.1"))}, rulesFor("5.2"));
        // On failure the offending entry is printed as property-list XML.
        EXPECT_EQ(chosenVersion(choice.update), QStringLiteral("5.2.1")) << PropertyList::toXml(entry).toStdString();
    }

    // Mirrors as an array, and the identifier compared without regard to case, are fine.
    QVariantMap mirrors = with(
        "Image File URL", QStringList{QStringLiteral("https://a.org/i.img"), QStringLiteral("https://b.org/i.img")});
    // This identifier matches the one from rulesFor only when letter case is ignored.
    mirrors.insert(QStringLiteral("CFBundleIdentifier"), QStringLiteral("COM.Corvane.MONITOR"));
    const ReleaseChoice choice = ChooseReleases({QVariant(mirrors)}, rulesFor("5.2"));
    EXPECT_EQ(chosenVersion(choice.update), QStringLiteral("5.2.9"));
    EXPECT_EQ(ReleaseURLs(choice.update, QStringLiteral("Image File URL")).size(), 2);
}

// A root that is a single dictionary is read as a list of one entry. An array root returns every
// element, the number 7 included, so the count is 2.
TEST(VersionsListFormat, RootMustHoldReleaseDictionaries)
{
    QVariantList entries;
    EXPECT_TRUE(ParseVersionsList(PropertyList::toXml(releaseEntry(QStringLiteral("5.3"))), &entries));
    EXPECT_EQ(entries.size(), 1);
    EXPECT_TRUE(ParseVersionsList(versionsList({releaseEntry(QStringLiteral("5.3")), 7}), &entries));
    EXPECT_EQ(entries.size(), 2);

    QString reason;
    // The refused inputs are HTML, no bytes at all, a string root, an empty array, an array
    // holding only an empty dictionary, an array holding only a string, and XML with a zero byte
    // inside a string value.
    for (const QByteArray& bad :
        {QByteArray("<html>not a list</html>"), QByteArray(), PropertyList::toXml(QStringLiteral("x")),
            versionsList({}), versionsList({QVariantMap{}}), versionsList({QStringLiteral("x")}),
            QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key><string>a") + '\0' +
                QByteArray("b</string></dict></plist>")}) {
        // Cleared on each pass, so a non-empty reason proves this input set it.
        reason.clear();
        EXPECT_FALSE(ParseVersionsList(bad, &entries, &reason)) << bad.toStdString();
        EXPECT_FALSE(reason.isEmpty());
        // entries held two elements from the call above, so this checks that a failed parse also
        // empties the output.
        EXPECT_TRUE(entries.isEmpty());
    }
}

// The files come from a fuzzing corpus under the folder named by CORVANE_SOURCE_DIR. The
// well-formed file is refused too, with a reason naming binary property lists.
TEST(VersionsListFormat, BinaryListsFromTheNetworkAreRefusedUnread)
{
    const QString corpus = qEnvironmentVariable("CORVANE_SOURCE_DIR") + QStringLiteral("/fuzz/settings_plist/corpus/");
    // A well-formed binary dictionary and a few hundred bytes that libplist expands to gigabytes.
    for (const char* name : {"email_settings.bplist", "bomb_shared_references.bplist"}) {
        QFile file(corpus + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        QVariantList entries;
        QString reason;
        EXPECT_FALSE(ParseVersionsList(file.readAll(), &entries, &reason)) << name;
        EXPECT_TRUE(reason.contains(QLatin1String("binary property list"))) << reason.toStdString();
    }
}

// Only fr and zh-Hans sub-dictionaries are added, and the entry's top-level texts serve English.
// fr-CA reduces to fr. An "en" or "en-GB" first choice stops at the top-level text even though fr
// follows. "de" has no sub-dictionary, so the search moves on to fr_FR, which reduces to fr.
// zh-Hans-CN reduces to zh-Hans.
TEST(ReleaseTexts, PreferredLanguagesUpToEnglish)
{
    QVariantMap entry = releaseEntry(QStringLiteral("5.3"));
    entry.insert(
        QStringLiteral("fr"), QVariantMap{{QStringLiteral("Update Description"), QStringLiteral("Corrections")}});
    entry.insert(
        QStringLiteral("zh-Hans"), QVariantMap{{QStringLiteral("Update Description"), QStringLiteral("修复")}});
    const QString key = QStringLiteral("Update Description");
    const QString own = QStringLiteral("Fixes for 5.3");

    EXPECT_EQ(LocalizedReleaseString(entry, key, {QStringLiteral("fr-CA"), QStringLiteral("en")}),
        QStringLiteral("Corrections"));
    EXPECT_EQ(LocalizedReleaseString(entry, key, {QStringLiteral("en"), QStringLiteral("fr")}), own);
    EXPECT_EQ(LocalizedReleaseString(entry, key, {QStringLiteral("en-GB"), QStringLiteral("fr")}), own);
    EXPECT_EQ(LocalizedReleaseString(entry, key, {QStringLiteral("de"), QStringLiteral("fr_FR")}),
        QStringLiteral("Corrections"));
    EXPECT_EQ(LocalizedReleaseString(entry, key, {QStringLiteral("zh-Hans-CN")}), QStringLiteral("修复"));
    // The first language with a sub-dictionary is used even when it lacks the key.
    EXPECT_EQ(LocalizedReleaseString(entry, QStringLiteral("Update Features"), {QStringLiteral("fr")}),
        QStringLiteral("Faster rebuilds"));
    // A key found nowhere yields an empty QString.
    EXPECT_EQ(LocalizedReleaseString(entry, QStringLiteral("No Such Key"), {QStringLiteral("fr")}), QString());

    // Underscores become hyphens and the region is dropped, but a script such as Hant stays with
    // the language.
    EXPECT_EQ(ReleaseLanguageCode(QStringLiteral("zh_Hant_TW")), QStringLiteral("zh-Hant"));
    EXPECT_EQ(ReleaseLanguageCode(QStringLiteral("en-US")), QStringLiteral("en"));
    EXPECT_EQ(ReleaseLanguageCode(QStringLiteral("pt")), QStringLiteral("pt"));
}

// The expected results follow one rule set. The last path part is percent-decoded, and anything up
// to the last slash or backslash in it is dropped: %2F..%2F..%2Fetc%2Fpasswd decodes to
// /../../etc/passwd, leaving passwd. Leading dots are removed. The result is empty when nothing is
// left or when a control character, such as the decoded %0A newline, appears.
TEST(DownloadFilename, OnlyAPlainNameInsideTheFolder)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"https://h.org/a/notes.html", "notes.html"},
        {"https://h.org/a/My%20Notes.pdf", "My Notes.pdf"},
        {"https://h.org/a/%2F..%2F..%2Fetc%2Fpasswd", "passwd"},
        {"https://h.org/a/x%5C..%5Cboot.ini", "boot.ini"},
        {"https://h.org/a/..hidden", "hidden"},
        {"https://h.org/a/%2F..", ""},
        {"https://h.org/a/..", ""},
        {"https://h.org/dir/", ""},
        {"https://h.org", ""},
        {"https://h.org/a/b%0Ac", ""},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(SafeDownloadFilename(QString::fromLatin1(url)), QString::fromUtf8(name)) << url;
}
