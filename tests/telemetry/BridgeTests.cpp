// The telemetry bridge: formatting helpers, provider gating and an event end to end.
#include "TestSupport.h"

#include "telemetry/JobsClientBridge.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// Each expected digest is 64 lowercase hex characters, and the last check shows the text is hashed
// through its UTF-8 bytes, so "é" matches the explicit two-byte sequence.
TEST(JobsClientBridge, Sha256IsLowerCaseHex)
{
    EXPECT_EQ(JobsClientBridge::sha256(QString()),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(JobsClientBridge::sha256(QStringLiteral("abc")),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // UTF-8 bytes of the text.
    EXPECT_EQ(JobsClientBridge::sha256(QStringLiteral("é")), JobsClientBridge::sha256(QString::fromUtf8("\xC3\xA9")));
}

TEST(JobsClientBridge, ApproximateSizes)
{
    // Units are decimal and values round to nearest. 999999999 bytes is 999.999999 MB, shown as
    // 1000 MB because the unit is picked from the raw byte count before rounding. 999500000000
    // bytes is 999.5 GB, rounded up to 1000 GB. TB is the largest unit, so 1.8e19 bytes stays in
    // TB.
    const std::vector<std::pair<quint64, QString>> cases = {
        {0, QStringLiteral("0 MB")},
        {499999, QStringLiteral("0 MB")},
        {999999999, QStringLiteral("1000 MB")},
        {1000000000, QStringLiteral("1 GB")},
        {999500000000, QStringLiteral("1000 GB")},
        {1000000000000, QStringLiteral("1 TB")},
        {18000000000000000000ull, QStringLiteral("18000000 TB")},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(JobsClientBridge::approximateSizeString(bytes), text) << bytes;
}

TEST(JobsClientBridge, ApproximatePercentages)
{
    // Percentages truncate rather than round, so 2/3 gives 66%, not 67%. A zero total gives 0%
    // instead of dividing, and values above the total are not capped, so 7/5 gives 140%.
    const std::vector<std::tuple<quint64, quint64, QString>> cases = {
        {1, 3, QStringLiteral("33%")},
        {2, 3, QStringLiteral("66%")},
        {5, 0, QStringLiteral("0%")},
        {7, 5, QStringLiteral("140%")},
        {0, 9, QStringLiteral("0%")},
        {3, 3, QStringLiteral("100%")},
    };
    for (const auto& [value, total, text] : cases)
        EXPECT_EQ(JobsClientBridge::approximatePercentStringWithValue(value, total), text) << value << "/" << total;
}

TEST(JobsClientBridge, WorkerIsFoundNextToTheAgent)
{
    // Canonical paths are compared so that a symlink or relative segment in either path cannot
    // cause a false mismatch.
    EXPECT_EQ(QFileInfo(JobsClientBridge::workerPath()).canonicalFilePath(),
        QFileInfo(buildBinary(QStringLiteral("Corvane-Worker"))).canonicalFilePath());
}

TEST(JobsClientBridge, EventsFollowTheProvidersAndEndInTheSpool)
{
    TempRoot root;
    {
        // Without an enabled provider nothing is built or sent.
        JobsClientBridge off(buildBinary(QStringLiteral("Corvane-Worker")));
        // Starting succeeds without any providers, but every send is refused and no worker
        // transport or job is created.
        EXPECT_TRUE(off.startAndReturnError());
        EXPECT_FALSE(off.sendEventWithName(QStringLiteral("Ignored")));
        EXPECT_FALSE(off.client().pipeline()->hasTransport());
        EXPECT_EQ(off.client().pipeline()->jobCount(), 0u);
    }

    bool enabled = true;
    JobsClientBridge::Providers providers;
    // Captures enabled by reference, so flipping it later changes the answer for later sends on
    // the same bridge.
    providers.isEnabled = [&] { return enabled; };
    providers.globalProperties = [] {
        return JobsClientBridge::Properties{
            {QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("G"), QStringLiteral("global")}};
    };
    JobsClientBridge bridge(buildBinary(QStringLiteral("Corvane-Worker")), {}, providers);
    // Constructing the bridge makes it the instance that jobsClientBridgePtr returns.
    EXPECT_EQ(JobsClientBridge::jobsClientBridgePtr(), &bridge);
    QString error;
    EXPECT_TRUE(bridge.startAndReturnError(&error)) << error.toStdString();
    EXPECT_FALSE(bridge.client().pipeline()->hasTransport()); // lazy: nothing runs yet
    // The event's own A=2 overrides the global A=1, while the global G is merged in, as the checks
    // below expect.
    EXPECT_TRUE(bridge.sendEventWithName(QStringLiteral("Corvane Monitor started"),
        {{QStringLiteral("A"), QStringLiteral("2")}}, {{QStringLiteral("Disks"), 4}}));
    const QString spool = root.file(QStringLiteral("var/log/corvane/Telemetry.jsonl"));
    // The spool line appears asynchronously, so the test polls until a complete line with its
    // trailing newline exists.
    ASSERT_TRUE(waitUntil([&] { return readFile(spool).endsWith('\n'); }));
    const QJsonObject line = QJsonDocument::fromJson(readFile(spool).trimmed()).object();
    EXPECT_EQ(line.value(QStringLiteral("event")).toString(), QStringLiteral("Corvane Monitor started"));
    EXPECT_EQ(line.value(QStringLiteral("properties")).toObject().toVariantMap(),
        QVariantMap({{QStringLiteral("A"), QStringLiteral("2")}, {QStringLiteral("G"), QStringLiteral("global")}}));
    EXPECT_EQ(line.value(QStringLiteral("measurements")).toObject().value(QStringLiteral("Disks")).toDouble(), 4);

    // The provider is asked at every send.
    enabled = false;
    EXPECT_FALSE(bridge.sendEventWithName(QStringLiteral("Off again")));
    bridge.dispose();
    EXPECT_FALSE(bridge.client().pipeline()->hasTransport());
    // Still one line: the event sent while disabled never reached the spool.
    EXPECT_EQ(readFile(spool).count('\n'), 1);
}
