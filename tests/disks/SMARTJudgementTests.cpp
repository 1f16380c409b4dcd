/*
 * Checks the pure SMART judgement functions on hand-built records. It covers whether a record
 * counts as passed, which status display state it maps to, and which event items
 * JudgeSMART_StatusRec produces for rotating and solid-state disks. Every case starts from a
 * healthy record and changes only the fields under test, so each expectation tests one threshold.
 */
#include "disks/SMARTJudgement.h"

#include <gtest/gtest.h>

namespace {

SMART_StatusRec healthy()
{
    SMART_StatusRec rec{};
    rec.fSupported = rec.fPassed = rec.fDataAvailable = 1;
    // The cases treat 255 as unknown media life, so it triggers no wear rule.
    rec.fMediaLifeRemaining = 255;
    rec.fPowerOnHours = 100;
    return rec;
}

std::vector<int> codes(const std::vector<SMART_JudgementItem>& items)
{
    // Keeps items in returned order, so the tests compare the order too.
    std::vector<int> result;
    for (const SMART_JudgementItem& item : items)
        result.push_back(item.eventCode);
    return result;
}

} // namespace

TEST(SMARTJudgement, PassedAndStatusStateThresholds)
{
    struct Case {
        const char* what;
        SMART_StatusRec rec;
        bool passed;
        int state;
    };
    // Copies a healthy record and applies one change, so each case differs from healthy only in
    // the fields it names.
    auto with = [](auto change) {
        SMART_StatusRec rec = healthy();
        change(rec);
        return rec;
    };
    // Media life 10 and 11 both still pass, but 10 already lowers the state to 2. At 9 the record
    // fails, and at 1 the state reaches 3. Missing SMART support counts as passed with state 1.
    const Case cases[] = {
        {"healthy, life unknown", healthy(), true, 1},
        {"no SMART support", with([](auto& r) {
             r.fSupported = 0;
             r.fPassed = 0;
         }),
            true, 1},
        {"failed", with([](auto& r) { r.fPassed = 0; }), false, 3},
        {"predicted", with([](auto& r) { r.fFailurePredicted = 1; }), false, 2},
        {"life 10", with([](auto& r) { r.fMediaLifeRemaining = 10; }), true, 2},
        {"life 11", with([](auto& r) { r.fMediaLifeRemaining = 11; }), true, 1},
        {"life 9", with([](auto& r) { r.fMediaLifeRemaining = 9; }), false, 2},
        {"life 1", with([](auto& r) { r.fMediaLifeRemaining = 1; }), false, 3},
        {"critical warning", with([](auto& r) { r.fCriticalWarning = 0x04; }), false, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SMART_StatusRecPassed(c.rec), c.passed) << c.what;
        EXPECT_EQ(StatusDisplayStateForSMART_StatusRec(c.rec), c.state) << c.what;
    }
}

TEST(SMARTJudgement, EventsForFinishedCollections)
{
    struct Case {
        const char* what;
        SMART_StatusRec rec;
        bool ssd;
        std::vector<int> expected;
    };
    auto with = [](auto change) {
        SMART_StatusRec rec = healthy();
        change(rec);
        return rec;
    };
    // NVMe life 0 and ATA life 1 both give 89, while NVMe life 1 gives 88 like ATA life 5.
    // Power-on hours above 20000 add 94, and low life on a rotating disk raises nothing.
    const Case cases[] = {
        {"healthy", healthy(), true, {}},
        {"unsupported", with([](auto& r) {
             r.fSupported = 0;
             r.fPassed = 0;
         }),
            false, {}},
        {"failed and predicted: only 86", with([](auto& r) {
             // With both failure and prediction set, only the failure code is raised.
             r.fPassed = 0;
             r.fFailurePredicted = 1;
         }),
            false, {86}},
        {"predicted", with([](auto& r) { r.fFailurePredicted = 1; }), false, {87}},
        {"NVMe life 0 and 25000 hours", with([](auto& r) {
             r.fNVMeRecord = 1;
             r.fMediaLifeRemaining = 0;
             r.fPowerOnHours = 25000;
         }),
            true, {89, 94}},
        {"ATA life 1", with([](auto& r) { r.fMediaLifeRemaining = 1; }), true, {89}},
        {"ATA life 5", with([](auto& r) { r.fMediaLifeRemaining = 5; }), true, {88}},
        {"NVMe life 1 is not the end", with([](auto& r) {
             r.fNVMeRecord = 1;
             r.fMediaLifeRemaining = 1;
         }),
            true, {88}},
        {"low life on a rotating disk", with([](auto& r) { r.fMediaLifeRemaining = 5; }), false, {}},
        {"20000 hours is fine", with([](auto& r) { r.fPowerOnHours = 20000; }), false, {}},
        {"20001 hours", with([](auto& r) { r.fPowerOnHours = 20001; }), false, {94}},
        {"critical warning 0x05", with([](auto& r) {
             // 0x05 sets bits 0 and 2, and each bit adds its own code after the 86 that the
             // failure gives.
             r.fCriticalWarning = 0x05;
             r.fPassed = 0;
         }),
            true, {86, 96, 98}},
        {"critical warning bit 3: telemetry only", with([](auto& r) { r.fCriticalWarning = 0x08; }), true, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codes(JudgeSMART_StatusRec(c.rec, c.ssd)), c.expected) << c.what;

    SMART_StatusRec warning = healthy();
    // Passed stays set here, so the two items are only the warning bits, measured by bit position
    // in ascending order: 0, then 2.
    warning.fCriticalWarning = 0x05;
    const std::vector<SMART_JudgementItem> items = JudgeSMART_StatusRec(warning, true);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].telemetryEvent, "NVMe Critical Warning");
    EXPECT_EQ(items[0].measurementName, "Warning Bit");
    EXPECT_EQ(items[0].measurement, 0);
    EXPECT_EQ(items[1].measurement, 2);

    SMART_StatusRec worn = healthy();
    worn.fMediaLifeRemaining = 7;
    // Life 7 on an SSD gives a single write-limit item whose measurement is the remaining life
    // itself.
    const std::vector<SMART_JudgementItem> wear = JudgeSMART_StatusRec(worn, true);
    ASSERT_EQ(wear.size(), 1u);
    EXPECT_EQ(wear[0].telemetryEvent, "SSD Write Limit Exceeded");
    EXPECT_EQ(wear[0].measurementName, "Media Wear Indicator");
    EXPECT_EQ(wear[0].measurement, 7);
}
