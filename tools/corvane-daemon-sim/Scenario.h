#pragma once
// The scenario file of the daemon simulator: a list of steps, one per line.
#include "core/DriverEventRec.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct DiskTableEntry {
    uint64_t diskID = 0;
    QByteArray label;
};

struct ScenarioStep {
    enum class Kind { Record, Chunks, CloseAfter, Close, Pause, WaitClient, WaitFile, ChunkDelay };
    Kind kind = Kind::Record;
    DriverEventRec record{};
    std::vector<int> sizes; // Chunks
    qint64 value = 0;       // CloseAfter bytes, Pause / ChunkDelay milliseconds
    QString path;           // WaitFile
    int line = 0;
};

struct Scenario {
    std::vector<ScenarioStep> steps;
    std::map<QByteArray, DiskTableEntry> disks; // command 6 answers by BSD name
    std::optional<int32_t> statusState;         // command 27
};

// Parses a scenario text; on a bad line returns none and sets error to "<file>:<line>: <what>".
std::optional<Scenario> ParseScenario(const QByteArray& text, const QString& fileName, QString* error);
// One disk table entry of the form BSD=ID[:LABEL] (ID decimal or 0x hex).
std::optional<std::pair<QByteArray, DiskTableEntry>> ParseDiskOption(const QString& text, QString* error);

extern const char* const kScenarioFormatHelp;
