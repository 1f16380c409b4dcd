#include "TestSupport.h"
#include "platform/ConsoleUser.h"
#include "platform/DispatchQueue.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>

TEST(Paths, ResolveUnderRootPrefix)
{
    qputenv("CORVANE_ROOT", "/tmp/x/");
    EXPECT_EQ(Paths::sharedLogPath(), "/tmp/x/var/log/corvane/Corvane.log");
    EXPECT_EQ(Paths::emailLogPath(), "/tmp/x/var/log/corvane/Corvane_Email.log");
    EXPECT_EQ(Paths::applicationSupportFile("EmailPreferences.plist"), "/tmp/x/var/lib/corvane/EmailPreferences.plist");
    EXPECT_EQ(Paths::eventSocketPath(), "/tmp/x/run/corvane/com.corvane.daemon/driverevents");
    qunsetenv("CORVANE_ROOT");
    EXPECT_EQ(Paths::runtimeFolder(), "/run/corvane");
}

TEST(Localized, KnownKeyFromCatalogueMissingKeyIsItself)
{
    EXPECT_EQ(Localized("kAgentName"), "Corvane Monitor");
    // Keys kept in a later block of the catalogue are found as well.
    EXPECT_TRUE(Localized("kCorvaneToolUsage").startsWith("usage: CorvaneTool"));
    EXPECT_EQ(Localized("kNoSuchKeyAnywhere"), "kNoSuchKeyAnywhere");
}

TEST(NotificationCenter, DeliversByNameAndObjectFilter)
{
    NotificationCenter center;
    int a = 0, b = 0;
    int sender = 0, other = 0;
    center.addObserver("N", nullptr, [&](const Notification& n) { a += n.userInfo.value("v").toInt(); });
    center.addObserver("N", &sender, [&](const Notification&) { ++b; });
    center.post("N", &sender, {{"v", 2}});
    center.post("N", &other, {{"v", 3}});
    center.post("M", &sender);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 1);
}

TEST(NotificationCenter, RemovingDuringDeliveryStopsLaterObserver)
{
    NotificationCenter center;
    int second = 0;
    NotificationCenter::ObserverId secondId = 0;
    center.addObserver("N", nullptr, [&](const Notification&) { center.removeObserver(secondId); });
    secondId = center.addObserver("N", nullptr, [&](const Notification&) { ++second; });
    center.post("N");
    center.post("N");
    EXPECT_EQ(second, 0);
}

TEST(MainThread, RunAndWaitFromWorkerRunsOnMainThread)
{
    std::atomic<bool> ranOnMain{false}, finished{false}, posted{false};
    std::thread worker([&] {
        runOnMainThreadAndWait([&] { ranOnMain = isMainThread(); });
        postToMainThread([&] { posted = isMainThread(); });
        finished = true;
    });
    EXPECT_TRUE(waitUntil([&] { return finished.load() && posted.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueue, RunsBlocksInOrderOnOneThread)
{
    std::vector<int> order;
    std::thread::id first;
    bool sameThread = true;
    {
        DispatchQueue queue("test");
        for (int i = 0; i < 100; ++i)
            queue.async([&, i] {
                if (i == 0)
                    first = std::this_thread::get_id();
                sameThread = sameThread && first == std::this_thread::get_id();
                order.push_back(i);
            });
        queue.sync([&] { order.push_back(100); });
        EXPECT_EQ(order.size(), 101u);
    }
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(sameThread);
}

TEST(ConsoleUser, OverrideIsUsedAndRestored)
{
    FakeConsoleUser fake;
    fake.user = ConsoleUserInfo{1234, 99, "alice", QString()};
    ConsoleUser::setInstance(&fake);
    ASSERT_TRUE(ConsoleUser::instance().current().has_value());
    EXPECT_EQ(ConsoleUser::instance().current()->uid, 1234u);
    ConsoleUser::setInstance(nullptr);
    EXPECT_NE(&ConsoleUser::instance(), &fake);
}
