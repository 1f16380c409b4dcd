/*
 * Checks that a simulation folder is loaded into a registry, a disk arbitration session and a
 * replay SMART provider, and is installed as the shared instances. LoadSimulatedDisks only parses
 * and validates the folder, while InstallSimulatedDisks and InstallSimulatedDisksFromFolder
 * replace Registry::shared() and SmartDeviceProvider::shared(). Tests that install must reset both
 * shared pointers at the end. The broken-folder cases edit a writable copy of the shipped folder
 * one problem at a time, and each must be refused with the folder path and a reason, leaving the
 * previously shared provider in place.
 */
#include "TestSupport.h"
#include "platform/AtaSmartDevice.h"
#include "platform/NvmeSmartDevice.h"
#include "platform/Registry.h"
#include "platform/SimulatedDisks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <numeric>

namespace {

QString shippedFolder()
{
    // The shipped folder is read from the source tree, so these tests check the data that actually
    // ships.
    return sourcePath(QStringLiteral("resources/simulation"));
}

// A writable copy of the shipped simulation folder.
class SimulationCopy {
public:
    SimulationCopy()
    {
        const QDir source(shippedFolder());
        // Only plain files are copied; subfolders of the shipped folder would not reach the copy.
        for (const QString& name : source.entryList(QDir::Files))
            QFile::copy(source.filePath(name), path(name));
    }
    QString folder() const { return fDir.path(); }
    QString path(const QString& name) const { return fDir.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void replaceInRegistry(const QByteArray& from, const QByteArray& to) const
    {
        QByteArray text = readFile(path(QStringLiteral("registry.plist")));
        // Asserting that the text is present makes a changed fixture fail here instead of leaving
        // the folder unbroken and the refusal check failing for the wrong reason.
        ASSERT_TRUE(text.contains(from));
        write(QStringLiteral("registry.plist"), text.replace(from, to));
    }

private:
    QTemporaryDir fDir;
};

bool pageSumsToZero(const QByteArray& page)
{
    // An ATA SMART data page is valid when all its bytes add up to zero modulo 256, which is what
    // the shipped pages must satisfy.
    return std::accumulate(page.begin(), page.end(), 0u, [](unsigned sum, char c) { return sum + uint8_t(c); }) % 256 ==
        0;
}

} // namespace

// The shipped folder: the devices announced at start, their descriptions, and the registry and
// SMART devices it installs.
TEST(SimulatedDisks, ShippedFolderAnnouncesDisksAndReplaysTheirSmartPages)
{
    QString error;
    const std::optional<SimulatedDisks> disks = LoadSimulatedDisks(shippedFolder(), &error);
    ASSERT_TRUE(disks) << error.toStdString();
    // Whole disks are listed in the registry's order, not sorted by name, which is why nvme0n1
    // comes before sdc.
    EXPECT_EQ(disks->wholeDisks, QStringList({"sda", "sdb", "nvme0n1", "sdc"}));

    QStringList appeared;
    DiskArbitrationCallbacks callbacks;
    callbacks.diskAppeared = [&](const QString& name) { appeared << name; };
    ASSERT_TRUE(disks->arbitration->start(callbacks, &error));
    EXPECT_EQ(
        appeared, QStringList({"sda", "sda1", "sdb", "sdb1", "nvme0n1", "nvme0n1p1", "nvme0n1p2", "sdc", "sdc1"}));
    const std::optional<DiskDescription> sda = disks->arbitration->copyDescription(QStringLiteral("sda"));
    ASSERT_TRUE(sda);
    EXPECT_EQ(sda->mediaSize, std::optional<uint64_t>(4000787030016ull));
    EXPECT_EQ(sda->mediaBlockSize, std::optional<uint32_t>(512));
    EXPECT_TRUE(sda->mediaWhole);
    EXPECT_EQ(sda->mediaKind, "IOMedia");
    EXPECT_FALSE(disks->arbitration->copyDescription(QStringLiteral("nvme0n1p2"))->mediaWhole);
    // The session is stopped before installing so the start above leaves no callbacks running into
    // the install.
    disks->arbitration->stop();

    const std::shared_ptr<DiskArbitration> session = InstallSimulatedDisks(*disks);
    // Install hands back the loaded session itself and makes the loaded registry and provider the
    // shared ones.
    EXPECT_EQ(session, disks->arbitration);
    EXPECT_EQ(Registry::shared(), disks->registry);
    const RegistryEntryPtr usb = Registry::shared()->entryForBSDName(QStringLiteral("sdc"));
    ASSERT_TRUE(usb);
    EXPECT_EQ(
        usb->searchProperty(QStringLiteral("USB Serial Number")).value_or(QVariant()).toString(), "20190718001234F");

    const auto provider = SmartDeviceProvider::shared();
    EXPECT_EQ(provider, disks->smart);
    struct AtaCase {
        const char* name;
        bool exceeded;
    };
    for (const AtaCase& c : {AtaCase{"sda", false}, AtaCase{"sdb", true}, AtaCase{"sdc", false}}) {
        SCOPED_TRACE(c.name);
        int openError = 0;
        std::unique_ptr<AtaSmartDevice> device = provider->openAta(QLatin1String(c.name), &openError);
        ASSERT_TRUE(device) << openError;
        // The flag starts at the opposite of the expected value, so the test fails if returnStatus
        // does not write it.
        bool exceeded = !c.exceeded;
        EXPECT_EQ(device->returnStatus(&exceeded), 0);
        EXPECT_EQ(exceeded, c.exceeded);
        QByteArray page;
        ASSERT_EQ(device->readData(&page), 0);
        EXPECT_TRUE(pageSumsToZero(page));
        // A page of all zeros would also sum to zero, so this also checks that real data was
        // replayed.
        EXPECT_NE(page.count('\0'), page.size());
    }
    int openError = 0;
    std::unique_ptr<NvmeSmartDevice> nvme = provider->openNvme(QStringLiteral("nvme0n1"), &openError);
    ASSERT_TRUE(nvme);
    QByteArray log, controller, nameSpace;
    ASSERT_EQ(nvme->getHealthLog(&log), 0);
    EXPECT_GE(uint8_t(log[5]), 100); // percentage used
    ASSERT_EQ(nvme->identifyController(&controller), 0);
    // Bytes 24 to 63 of the controller identify page hold the padded model text.
    EXPECT_TRUE(controller.mid(24, 40).startsWith("Samsung SSD 970 EVO Plus 1TB"));
    ASSERT_EQ(nvme->identifyNamespace(1, &nameSpace), 0);
    EXPECT_EQ(nameSpace.size(), 4096);
    // An NVMe disk cannot be opened as ATA; the provider answers kNoDevice rather than a
    // missing-file error.
    EXPECT_FALSE(provider->openAta(QStringLiteral("nvme0n1"), &openError));
    EXPECT_EQ(openError, SmartDeviceError::kNoDevice);

    // Resetting both shared pointers keeps the installed simulation from leaking into later tests.
    Registry::setShared(nullptr);
    SmartDeviceProvider::setShared(nullptr);
}

// Each broken folder is refused with a message that names the folder and the problem, and
// nothing is installed.
TEST(SimulatedDisks, BrokenFoldersAreRefusedWithTheProblem)
{
    struct Case {
        const char* what;
        std::function<void(const SimulationCopy&)> breakIt;
        const char* message;
    };
    const Case cases[] = {
        {"no registry", [](const SimulationCopy& c) { QFile::remove(c.path("registry.plist")); },
            "registry.plist is missing"},
        {"malformed plist", [](const SimulationCopy& c) { c.write("registry.plist", "<plist><dict><key>Entries"); },
            "registry.plist: "},
        {"entry without class",
            [](const SimulationCopy& c) {
                // Removing the Class of the block storage device leaves that entry without a
                // "Class", which must be refused.
                c.replaceInRegistry("<key>Class</key>\n\t\t\t<string>IOBlockStorageDevice</string>", "");
            },
            "entry without \"Class\""},
        {"name that leaves /dev",
            [](const SimulationCopy& c) { c.replaceInRegistry("<string>sdb</string>", "<string>../sdb</string>"); },
            "\"../sdb\" is not a device name"},
        {"name listed twice",
            [](const SimulationCopy& c) { c.replaceInRegistry("<string>sdb1</string>", "<string>sda1</string>"); },
            "\"sda1\" is listed twice"},
        {"size that is text",
            [](const SimulationCopy& c) {
                // 2000398934016 is sdb's size in the shipped registry; replacing it with text must
                // be refused, not read as zero.
                c.replaceInRegistry("<integer>2000398934016</integer>", "<string>2 TB</string>");
            },
            "\"sdb\" has a \"Size\" or \"Preferred Block Size\" that is not a size"},
        {"no disks",
            [](const SimulationCopy& c) {
                // An empty Entries array parses but has no whole disk to announce.
                c.write("registry.plist", "<plist><dict><key>Entries</key><array/></dict></plist>");
            },
            "lists no whole disk"},
        {"ATA page missing", [](const SimulationCopy& c) { QFile::remove(c.path("sdb.ata-smart")); },
            "disk \"sdb\" reads SMART data but sdb.ata-smart is missing"},
        {"USB bridge page missing", [](const SimulationCopy& c) { QFile::remove(c.path("sdc.ata-smart")); },
            "sdc.ata-smart is missing"},
        {"NVMe log missing", [](const SimulationCopy& c) { QFile::remove(c.path("nvme0n1.nvme-log")); },
            "nvme0n1.nvme-log is missing"},
        {"page of an unknown disk", [](const SimulationCopy& c) { c.write("sdz.ata-smart", QByteArray(512, 1)); },
            "sdz.ata-smart: registry.plist lists no whole disk \"sdz\""},
        {"page of a partition", [](const SimulationCopy& c) { c.write("sda1.ata-exceeded", {}); },
            "lists no whole disk \"sda1\""},
        {"NVMe log for an ATA disk", [](const SimulationCopy& c) { c.write("sda.nvme-log", QByteArray(512, 0)); },
            "sda.nvme-log: disk \"sda\" is not an NVMe SMART disk"},
        {"page longer than 512 bytes", [](const SimulationCopy& c) { c.write("sda.ata-smart", QByteArray(513, 0)); },
            "sda.ata-smart: 513 bytes, longer than the 512-byte page"},
    };
    // A known provider is shared beforehand so the final check can tell whether any refused folder
    // replaced it.
    const auto keptProvider = std::make_shared<ReplaySmartDeviceProvider>();
    SmartDeviceProvider::setShared(keptProvider);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case breaks its own fresh copy, so one case's damage never leaks into the next.
        SimulationCopy copy;
        c.breakIt(copy);
        QString error;
        EXPECT_FALSE(LoadSimulatedDisks(copy.folder(), &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << error.toStdString();
        EXPECT_TRUE(error.contains(copy.folder())) << error.toStdString();
        // The install path runs the same checks and must refuse too, without touching the shared
        // provider.
        EXPECT_FALSE(InstallSimulatedDisksFromFolder(copy.folder(), &error));
    }
    EXPECT_EQ(SmartDeviceProvider::shared(), keptProvider) << "a refused folder installed its devices";
    SmartDeviceProvider::setShared(nullptr);

    QString error;
    EXPECT_FALSE(LoadSimulatedDisks(QStringLiteral("/nonexistent/simulation"), &error));
    EXPECT_TRUE(error.contains("/nonexistent/simulation: does not exist")) << error.toStdString();
    SimulationCopy copy;
    // A path to a file inside the folder is refused as not a folder, even though it exists.
    EXPECT_FALSE(LoadSimulatedDisks(copy.path("registry.plist"), &error));
    EXPECT_TRUE(error.contains("is not a folder")) << error.toStdString();
}

// A page shorter than its command replays as a short transfer rather than being refused.
TEST(SimulatedDisks, TruncatedPageReplaysAsShortTransfer)
{
    SimulationCopy copy;
    // The first 100 bytes of the shipped page are kept, so loading succeeds and only the read
    // reports the short page.
    copy.write("sda.ata-smart", readFile(copy.path("sda.ata-smart")).left(100));
    QString error;
    const std::optional<SimulatedDisks> disks = LoadSimulatedDisks(copy.folder(), &error);
    ASSERT_TRUE(disks) << error.toStdString();
    int openError = 0;
    std::unique_ptr<AtaSmartDevice> device = disks->smart->openAta(QStringLiteral("sda"), &openError);
    ASSERT_TRUE(device);
    QByteArray page;
    EXPECT_EQ(device->readData(&page), SmartDeviceError::kShortTransfer);
}
