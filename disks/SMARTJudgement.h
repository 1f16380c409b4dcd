#pragma once
// What a SMART status record means for the rest of the agent: whether a disk counts as passed,
// which status display state it asks for, and which events and telemetry a finished collection
// raises. Pure functions of the record, so the disk list and the status checker share one reading.
#include "disks/SMART_StatusRec.h"

#include <QString>

#include <cstdint>
#include <vector>

// For the all-disks-passed summary: a record without SMART support never fails; one with support
// fails when not passed, failure predicted, media life below 10 or a critical warning is set.
bool SMART_StatusRecPassed(const SMART_StatusRec& rec);

// The status display state one disk asks for: 1 normal (also without SMART support), 2 warning
// (failure predicted or media life below 11), 3 failed (not passed, life below 2, critical warning).
int32_t StatusDisplayStateForSMART_StatusRec(const SMART_StatusRec& rec);

// One outcome of judging a finished collection: the event code to raise (0 when the outcome only
// sends telemetry) and the telemetry event with its optional measurement.
struct SMART_JudgementItem {
    int eventCode = 0;
    QString telemetryEvent;
    QString measurementName; // empty: no measurement
    double measurement = 0;
    int criticalWarningBit = -1; // for the critical-warning items
};

// Healthy: passed, no prediction, (not solid state or life 11 or more), power-on hours at most
// 20000, no critical warning. A record without SMART support is never judged.
bool SMART_StatusRecHealthy(const SMART_StatusRec& rec, bool solidState);

// In order: 86 (failed) or 87 (predicted); 88 or 89 (solid-state wear, 89 at the end of life:
// NVMe 0, ATA 1); 94 (more than 20000 power-on hours); then per set critical-warning bit from 0
// upwards 96, 97, 98 for bits 0 to 2 and telemetry alone for higher bits.
std::vector<SMART_JudgementItem> JudgeSMART_StatusRec(const SMART_StatusRec& rec, bool solidState);

constexpr uint32_t kExcessivePowerOnHours = 20000;
