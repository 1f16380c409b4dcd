// The monitor's consent to sending statistics: the console user's own choice in their defaults.
#include "TestSupport.h"
#include "platform/ConsoleUser.h"
#include "platform/Identity.h"
#include "platform/Paths.h"
#include "prefs/StatisticsConsent.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

enum class Owner { ConsoleUser, SomeoneElse };

struct ConsentCase {
    const char* name;
    QVariant defaults; // invalid: no file
    bool allowed;
    const char* reason; // part of the logged reason
    Owner owner = Owner::ConsoleUser;
    bool throughLink = false; // the defaults path is a link to the real file
};

} // namespace

TEST(StatisticsConsent, OnlyTheConsoleUsersOwnClearYesAllows)
{
    const ConsentCase cases[] = {
        {"yes", QVariantMap{{"CVCollectSystemInfo", true}}, true, "allows it"},
        {"yes as a number", QVariantMap{{"CVCollectSystemInfo", 1}}, true, "allows it"},
        {"no", QVariantMap{{"CVCollectSystemInfo", false}}, false, "does not allow it"},
        {"no as a number", QVariantMap{{"CVCollectSystemInfo", 0}}, false, "does not allow it"},
        {"no file", QVariant(), false, "has made no choice"},
        {"no key", QVariantMap{{"CVSuppressedDialogs", QVariantMap()}}, false, "has made no choice"},
        {"wrong type", QVariantMap{{"CVCollectSystemInfo", "YES"}}, false, "not a yes or no"},
        {"not a dictionary", QVariantList{true}, false, "cannot be read"},
        {"someone else's file", QVariantMap{{"CVCollectSystemInfo", true}}, false, "does not own", Owner::SomeoneElse},
        {"a link", QVariantMap{{"CVCollectSystemInfo", true}}, false, "cannot be read", Owner::ConsoleUser, true},
    };
    for (const ConsentCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        // The files the test writes are its own user's; "someone else's" makes the console
        // user another uid instead.
        FakeConsoleUser console;
        const uid_t self = ::geteuid();
        console.user =
            ConsoleUserInfo{c.owner == Owner::ConsoleUser ? self : self + 1, 100, "alice", root.file("home")};
        const QString path = Paths::userDefaultsPathOfUser(
            console.user->uid, console.user->home, QLatin1String(Identity::kMainApplicationDefaultsDomain));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        if (c.defaults.isValid()) {
            const QString target = c.throughLink ? root.file("elsewhere.plist") : path;
            ASSERT_TRUE(PropertyList::write(target, c.defaults));
            if (c.throughLink) {
                ASSERT_TRUE(QFile::link(target, path));
            }
        }

        QStringList logged;
        StatisticsConsent consent(console, [&](const QString& line) { logged << line; });
        EXPECT_EQ(consent.allowed(), c.allowed);
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains(QLatin1String(c.reason))) << logged[0].toStdString();
        EXPECT_TRUE(logged[0].startsWith(c.allowed ? "Statistics are sent" : "Statistics are not sent"));
    }
}

// The answer follows the user at the console and their file from one decision to the next; an
// unchanged answer is logged once.
TEST(StatisticsConsent, ReadsAgainAtEachDecision)
{
    TempRoot root;
    FakeConsoleUser console;
    QStringList logged;
    StatisticsConsent consent(console, [&](const QString& line) { logged << line; });
    EXPECT_FALSE(consent.allowed());
    EXPECT_TRUE(logged.value(0).contains("nobody is logged in")) << logged.value(0).toStdString();

    // Two users with homes of their own; as root the test hands alice's file to her.
    const uid_t uid = ::geteuid() == 0 ? 65534 : ::geteuid();
    const ConsoleUserInfo alice{uid, 100, "alice", root.file("home-alice")};
    const ConsoleUserInfo bob{uid, 100, "bob", root.file("home-bob")};
    const QString path =
        Paths::userDefaultsPathOfUser(alice.uid, alice.home, QLatin1String(Identity::kMainApplicationDefaultsDomain));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    auto choose = [&](bool yes) {
        ASSERT_TRUE(PropertyList::write(path, QVariantMap{{"CVCollectSystemInfo", yes}}));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid, gid_t(-1)), 0);
    };
    choose(true);
    console.user = alice;
    EXPECT_TRUE(consent.allowed());
    EXPECT_TRUE(consent.allowed());
    EXPECT_EQ(logged.size(), 2);

    console.user = bob; // has never chosen
    EXPECT_FALSE(consent.allowed());
    console.user = alice;
    choose(false);
    EXPECT_FALSE(consent.allowed());
    EXPECT_EQ(logged.size(), 4);
    EXPECT_TRUE(logged[2].contains("bob has made no choice")) << logged[2].toStdString();
    EXPECT_TRUE(logged[3].contains("alice does not allow it")) << logged[3].toStdString();
}
