/*
 * Pure verdicts over one SMART_StatusRec: a pass flag, a display state from 1 to 3, a healthy test
 * and an ordered list of judgement items, each applying its own media-life thresholds to the same
 * fields.
 */
#include "disks/SMARTJudgement.h"

bool SMART_StatusRecPassed(const SMART_StatusRec& rec)
{
    if (!rec.fSupported)
        return true;
    // A life of 10 passes here yet gives display state 2 below, and an unknown life of 255 passes.
    return rec.fPassed && !rec.fFailurePredicted && rec.fMediaLifeRemaining >= 10 && rec.fCriticalWarning == 0;
}

int32_t StatusDisplayStateForSMART_StatusRec(const SMART_StatusRec& rec)
{
    if (!rec.fSupported)
        return 1;
    // Checks run worst first, so a failed verdict gives 3 even when a prediction is also set.
    if (!rec.fPassed)
        return 3;
    if (rec.fMediaLifeRemaining < 2 || rec.fCriticalWarning != 0)
        return 3;
    if (rec.fFailurePredicted || rec.fMediaLifeRemaining < 11)
        return 2;
    return 1;
}

bool SMART_StatusRecHealthy(const SMART_StatusRec& rec, bool solidState)
{
    return rec.fPassed && !rec.fFailurePredicted && (!solidState || rec.fMediaLifeRemaining >= 11) &&
        rec.fPowerOnHours <= kExcessivePowerOnHours && rec.fCriticalWarning == 0;
}

std::vector<SMART_JudgementItem> JudgeSMART_StatusRec(const SMART_StatusRec& rec, bool solidState)
{
    std::vector<SMART_JudgementItem> items;
    // Each condition that makes Healthy false adds an item below, so the list is empty only for an
    // unsupported or healthy record.
    if (!rec.fSupported || SMART_StatusRecHealthy(rec, solidState))
        return items;
    if (!rec.fPassed) {
        items.push_back({86, QStringLiteral("SMART Test Failed"), QString(), 0, -1});
    } else if (rec.fFailurePredicted) {
        items.push_back({87, QStringLiteral("Disk Failure Predicted"), QString(), 0, -1});
    }
    if (solidState && rec.fMediaLifeRemaining <= 10) {
        // ATA life 1 gives 89, but NVMe life 1 gives 88.
        const bool endOfLife = rec.fNVMeRecord ? rec.fMediaLifeRemaining == 0 : rec.fMediaLifeRemaining == 1;
        items.push_back({endOfLife ? 89 : 88, QStringLiteral("SSD Write Limit Exceeded"),
            QStringLiteral("Media Wear Indicator"), double(rec.fMediaLifeRemaining), -1});
    }
    if (rec.fPowerOnHours > kExcessivePowerOnHours) {
        items.push_back({94, QStringLiteral("Excessive Power-On Hours"), QStringLiteral("Power-On Hours"),
            double(rec.fPowerOnHours), -1});
    }
    // A warning of 0x05 yields 96 for bit 0 and 98 for bit 2, while bits 3 to 7 get code 0.
    for (int bit = 0; bit < 8; ++bit) {
        if (!(rec.fCriticalWarning & (1u << bit)))
            continue;
        items.push_back({bit <= 2 ? 96 + bit : 0, QStringLiteral("NVMe Critical Warning"),
            QStringLiteral("Warning Bit"), double(bit), bit});
    }
    return items;
}
