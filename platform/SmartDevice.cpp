#include "platform/SmartDevice.h"
#include "platform/AtaSmartDevice.h"
#include "platform/NvmeSmartDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <mutex>

namespace {
std::mutex gSmartProviderMutex;
std::shared_ptr<const SmartDeviceProvider> gSharedSmartProvider;

QByteArray readSmall(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(limit);
}
} // namespace

QString SmartDevicePath(const QString& bsdName)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,30}$"));
    if (!plainName.match(bsdName).hasMatch())
        return QString();
    return QStringLiteral("/dev/") + bsdName;
}

std::shared_ptr<const SmartDeviceProvider> SmartDeviceProvider::shared()
{
    std::lock_guard<std::mutex> guard(gSmartProviderMutex);
    if (!gSharedSmartProvider)
        gSharedSmartProvider = std::make_shared<LinuxSmartDeviceProvider>();
    return gSharedSmartProvider;
}

void SmartDeviceProvider::setShared(std::shared_ptr<const SmartDeviceProvider> provider)
{
    std::lock_guard<std::mutex> guard(gSmartProviderMutex);
    gSharedSmartProvider = std::move(provider);
}

std::unique_ptr<AtaSmartDevice> LinuxSmartDeviceProvider::openAta(const QString& bsdName, int* error) const
{
    const QString path = SmartDevicePath(bsdName);
    if (path.isEmpty()) {
        *error = SmartDeviceError::kBadName;
        return nullptr;
    }
    return LinuxAtaSmartDevice::open(path, error);
}

std::unique_ptr<NvmeSmartDevice> LinuxSmartDeviceProvider::openNvme(const QString& bsdName, int* error) const
{
    const QString path = SmartDevicePath(bsdName);
    if (path.isEmpty()) {
        *error = SmartDeviceError::kBadName;
        return nullptr;
    }
    return LinuxNvmeSmartDevice::open(path, error);
}

struct ReplaySmartDeviceProvider::Journal {
    std::mutex lock;
    QHash<QString, QStringList> entries;
    QHash<QString, ReplayAtaState> ataStates; // what commands changed, by BSD name

    void add(const QString& bsdName, const QString& entry)
    {
        std::lock_guard<std::mutex> guard(lock);
        entries[bsdName].append(entry);
    }
};

ReplaySmartDeviceProvider::ReplaySmartDeviceProvider() : fJournal(std::make_shared<Journal>())
{
}

void ReplaySmartDeviceProvider::addAta(const QString& bsdName, AtaSmartFixture fixture)
{
    fAta.insert(bsdName, std::move(fixture));
}

void ReplaySmartDeviceProvider::addNvme(const QString& bsdName, NvmeSmartFixture fixture)
{
    fNvme.insert(bsdName, std::move(fixture));
}

std::shared_ptr<ReplaySmartDeviceProvider> ReplaySmartDeviceProvider::fromFolder(const QString& folder)
{
    auto provider = std::make_shared<ReplaySmartDeviceProvider>();
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::Name)) {
        const QString name = info.completeBaseName();
        const QString suffix = info.suffix();
        if (SmartDevicePath(name).isEmpty())
            continue;
        if (suffix == QLatin1String("ata-smart")) {
            AtaSmartFixture fixture;
            fixture.smartData = readSmall(info.filePath(), kAtaSmartDataSize);
            fixture.thresholdExceeded = dir.exists(name + QStringLiteral(".ata-exceeded"));
            if (dir.exists(name + QStringLiteral(".ata-standby")))
                fixture.powerMode = 0x00;
            provider->addAta(name, fixture);
        } else if (suffix == QLatin1String("nvme-log")) {
            NvmeSmartFixture fixture;
            fixture.healthLog = readSmall(info.filePath(), kNvmeHealthLogSize);
            fixture.identifyController =
                readSmall(dir.filePath(name + QStringLiteral(".nvme-ctrl")), kNvmeIdentifySize);
            fixture.identifyNamespace = readSmall(dir.filePath(name + QStringLiteral(".nvme-ns")), kNvmeIdentifySize);
            if (fixture.identifyController.isEmpty())
                fixture.identifyController = QByteArray(int(kNvmeIdentifySize), '\0');
            if (fixture.identifyNamespace.isEmpty())
                fixture.identifyNamespace = QByteArray(int(kNvmeIdentifySize), '\0');
            provider->addNvme(name, fixture);
        }
    }
    return provider;
}

std::unique_ptr<AtaSmartDevice> ReplaySmartDeviceProvider::openAta(const QString& bsdName, int* error) const
{
    const auto it = fAta.constFind(bsdName);
    if (it == fAta.constEnd()) {
        *error = SmartDeviceError::kNoDevice;
        return nullptr;
    }
    *error = 0;
    std::shared_ptr<Journal> journal = fJournal;
    ReplayAtaState state;
    {
        std::lock_guard<std::mutex> guard(journal->lock);
        const auto known = journal->ataStates.constFind(bsdName);
        if (known != journal->ataStates.constEnd()) {
            state = *known;
        } else {
            state.smartSupported = it->smartSupported;
            state.smartEnabled = it->smartEnabled;
            state.powerMode = it->powerMode;
            state.powerModeFails = it->asleep;
        }
    }
    auto device = std::make_unique<ReplayAtaSmartDevice>(
        it->smartData, it->thresholdExceeded, it->failingCommand, it->failure, state);
    device->setObserver([journal, bsdName](const AtaSmartCommand& command) {
        const uint8_t code = command.command == kAtaSmartCommand ? command.feature : command.command;
        journal->add(
            bsdName, QStringLiteral("ata:") + QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper());
    });
    device->setStateSink([journal, bsdName](const ReplayAtaState& changed) {
        std::lock_guard<std::mutex> guard(journal->lock);
        journal->ataStates.insert(bsdName, changed);
    });
    return device;
}

std::unique_ptr<NvmeSmartDevice> ReplaySmartDeviceProvider::openNvme(const QString& bsdName, int* error) const
{
    const auto it = fNvme.constFind(bsdName);
    if (it == fNvme.constEnd()) {
        *error = SmartDeviceError::kNoDevice;
        return nullptr;
    }
    *error = 0;
    auto device = std::make_unique<ReplayNvmeSmartDevice>(
        it->healthLog, it->identifyController, it->identifyNamespace, it->failingOpcode, it->failure);
    std::shared_ptr<Journal> journal = fJournal;
    device->setObserver([journal, bsdName](const NvmeAdminCommand& command) {
        journal->add(bsdName,
            QStringLiteral("nvme:") +
                QString::number(command.opcode, 16).rightJustified(2, QLatin1Char('0')).toUpper());
    });
    return device;
}

QStringList ReplaySmartDeviceProvider::journal(const QString& bsdName) const
{
    std::lock_guard<std::mutex> guard(fJournal->lock);
    return fJournal->entries.value(bsdName);
}

void ReplaySmartDeviceProvider::clearJournal()
{
    std::lock_guard<std::mutex> guard(fJournal->lock);
    fJournal->entries.clear();
}

std::optional<ReplayAtaState> ReplaySmartDeviceProvider::ataState(const QString& bsdName) const
{
    std::lock_guard<std::mutex> guard(fJournal->lock);
    const auto known = fJournal->ataStates.constFind(bsdName);
    return known == fJournal->ataStates.constEnd() ? std::nullopt : std::optional<ReplayAtaState>(*known);
}
