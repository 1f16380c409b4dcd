#pragma once
// The command-line conventions every corvanectl command follows: exit status, error lines,
// --version, --json output and the health bits that status and smart add to their exit status.
#include <QString>
#include <QTextStream>
#include <QVariantMap>

#include <optional>

namespace Ctl {

// The low three bits of the exit status: whether the command itself worked.
enum ExitCode {
    kExitOK = 0,
    kExitFailed = 1,           // the test e-mail failed, the download stopped, the SMART read failed
    kExitUsage = 2,            // the command line does not parse
    kExitAgentUnreachable = 3, // no agent on the bus, or the bus is not there
    kExitRefused = 4,          // the agent (or the system) refused what was asked
    kExitTimedOut = 5,         // no result in time
    kExitNoFile = 6,           // a file or folder named on the command line does not exist
    kExitTestFailed = kExitFailed,
};

// Health bits, added by status and smart once they have read the state; each is set alone of
// the low bits, which then are 0.
enum HealthBit {
    kHealthDiskFailed = 8,           // a disk failed its own SMART test
    kHealthDiskPredictedToFail = 16, // a disk predicts its own failure
    kHealthWarning = 32,             // a worn or wearing SSD, a critical warning, a warning state
    kHealthRAIDError = 64,           // the RAID driver reports an error state
};

// The version of the --json documents' layout; raised only when a documented field changes its
// meaning or type (new fields may appear without it).
inline constexpr int kJsonFormatVersion = 1;

QTextStream& out();

// Prints "corvanectl: MESSAGE" on standard error and returns code.
int fail(int code, const QString& message);
int usageError(const QString& message);

// The number text (decimal, or 0x hexadecimal) as a value from min to max; none otherwise.
std::optional<qint64> parseInteger(const QString& text, qint64 min, qint64 max);

// kExitNoFile with a clear line when path does not exist, else 0.
int requireExistingPath(const QString& path, const QString& what);

// The health bits of one disk's map (bsdName, smart{...}) and of the agent's status map.
int diskHealthBits(const QVariantMap& disk);
int statusHealthBits(const QVariantMap& status);
QVariantMap healthObject(int bits);
QString healthText(int bits); // "good", or the set bits in words

// Writes document (plus formatVersion) as indented JSON on standard output.
void printJson(QVariantMap document);

// text with every line indented by four spaces.
QString indented(const QString& text);

// The size text of dialogs and e-mails ("931 GB") for a byte count.
QString diskSizeText(quint64 bytes);

} // namespace Ctl
