#include "ui/StatusDisplayController.h"

#include "platform/Identity.h"
#include "platform/Localized.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

std::atomic<StatusDisplayController*> gStatusDisplayControllerPtr{nullptr};

const QString kDiskStatusChangedNotification = QStringLiteral("DiskStatusChangedNotification");
const QString kDiskDisappearedNotification = QStringLiteral("DiskDisappearedNotification");
const QString kDiskAppearedNotification = QStringLiteral("DiskAppearedNotification");

// The string escapes of a desktop entry value: \s \n \t \r \\.
QString unescapeDesktopValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        default:
            out += QLatin1Char('\\');
            out += next;
            break; // left for the argument quoting
        }
    }
    return out;
}

// One argument of an Exec line with its field codes taken out ("%%" is a plain percent sign).
// Codes that stand for files or addresses drop the whole argument: the agent opens none.
std::optional<QString> withoutFieldCodes(const QString& argument)
{
    static const QString kFileCodes = QStringLiteral("fFuUdDnNvm");
    QString out;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (c != QLatin1Char('%') || i + 1 == argument.size()) {
            out += c;
            continue;
        }
        const QChar code = argument.at(++i);
        if (code == QLatin1Char('%'))
            out += QLatin1Char('%');
        else if (kFileCodes.contains(code))
            return std::nullopt;
        // %i, %c, %k and unknown codes expand to nothing here.
    }
    if (out.isEmpty() && !argument.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace

StatusDisplayController::StatusDisplayController(
    StatusDisplayInputs inputs, std::unique_ptr<StatusItemPresenter> presenter)
    : fInputs(std::move(inputs)), fPresenter(presenter ? std::move(presenter) : StatusItemPresenter::create())
{
    if (fInputs.mainApplicationIdentifier.isEmpty())
        fInputs.mainApplicationIdentifier = QString::fromLatin1(Identity::kMainApplicationIdentifier);
    gStatusDisplayControllerPtr.store(this);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    auto handler = [this](const Notification& notification) { diskStateDidChange(notification); };
    fStatusChangedObserver = center.addObserver(kDiskStatusChangedNotification, nullptr, handler);
    fDisappearedObserver = center.addObserver(kDiskDisappearedNotification, nullptr, handler);
    // A disk that appears may already carry a verdict (or change the count of failed disks).
    fAppearedObserver = center.addObserver(kDiskAppearedNotification, nullptr, handler);
}

StatusDisplayController::~StatusDisplayController()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.removeObserver(fStatusChangedObserver);
    center.removeObserver(fDisappearedObserver);
    center.removeObserver(fAppearedObserver);
    removeStatusMenu();
    StatusDisplayController* self = this;
    gStatusDisplayControllerPtr.compare_exchange_strong(self, nullptr);
}

StatusDisplayController* StatusDisplayController::statusDisplayControllerPtr()
{
    return gStatusDisplayControllerPtr.load();
}

void StatusDisplayController::updateStatusDisplay()
{
    const bool prelogin = fInputs.isRunningPrelogin && fInputs.isRunningPrelogin();
    const bool wanted = !prelogin && (!fInputs.displayStatusInMenuBar || fInputs.displayStatusInMenuBar());

    int32_t newState = 0;
    if (!wanted) {
        removeStatusMenu();
    } else {
        const int32_t diskState = fInputs.diskListStatusDisplayState ? fInputs.diskListStatusDisplayState() : 0;
        newState = std::max({diskState, fDriverStatusDisplayState, int32_t(1)});
        if (!fPresenter->isShown())
            addStatusMenu();
    }

    if (newState == fCurrentDisplayState)
        return;

    if (newState == 0) {
        removeStatusMenu();
        fCurrentDisplayState = 0;
        return;
    }
    if (!fPresenter->isShown())
        addStatusMenu();
    setImageForState(newState);
    fCurrentDisplayState = newState;
}

void StatusDisplayController::setImageForState(int32_t state)
{
    QString icon;
    QString badge;
    switch (state) {
    case 1:
        icon = QString::fromLatin1(StatusItemPresenter::kPlainIcon);
        break;
    case 2:
        icon = QString::fromLatin1(StatusItemPresenter::kWarningIcon);
        badge = QString::fromLatin1(StatusItemPresenter::kCautionBadge);
        break;
    case 3:
        icon = QString::fromLatin1(StatusItemPresenter::kErrorIcon);
        badge = QString::fromLatin1(StatusItemPresenter::kErrorBadge);
        break;
    default:
        // A state this item has no picture for leaves the picture as it is.
        icon = fPresenter->iconName();
        badge = fPresenter->badgeName();
        break;
    }
    fPresenter->setImage(icon, badge);
}

void StatusDisplayController::diskStateDidChange(const Notification&)
{
    updateStatusDisplay();
}

QList<StatusMenuEntry> StatusDisplayController::statusMenuEntries()
{
    return {
        StatusMenuEntry::item(kAboutMenuTag, Localized("kAboutCorvaneMonitorMenuItem")),
        StatusMenuEntry::item(kPreferencesMenuTag, Localized("kDisplayCorvane_MonitorPreferencesMenuItem")),
        StatusMenuEntry::separatorLine(),
        StatusMenuEntry::item(kShowLogMenuTag, Localized("kShowCorvane_LogMenuItem")),
        StatusMenuEntry::separatorLine(),
        StatusMenuEntry::item(kLaunchCorvaneMenuTag, Localized("kLaunchCorvane_MenuItem")),
    };
}

void StatusDisplayController::addStatusMenu()
{
    if (fPresenter->isShown())
        return;
    fPresenter->show(statusMenuEntries(), [this](int tag) { handleMenuSelection(tag); });
}

void StatusDisplayController::removeStatusMenu()
{
    fPresenter->remove();
    // Nothing is shown any more; the next update draws the item afresh.
    fCurrentDisplayState = 0;
}

void StatusDisplayController::handleMenuSelection(int tag)
{
    switch (tag) {
    case kAboutMenuTag:
        if (fInputs.openHelpPageWithHelpHint)
            fInputs.openHelpPageWithHelpHint(kAboutHelpHint);
        break;
    case kPreferencesMenuTag:
        displayCorvane_MonitorPreferences();
        break;
    case kShowLogMenuTag:
        showCorvane_Log();
        break;
    case kLaunchCorvaneMenuTag:
        launchCorvane();
        break;
    default:
        break;
    }
}

void StatusDisplayController::showCorvane_Log()
{
    const auto open = fInputs.openFile ? fInputs.openFile : &StatusDisplayController::defaultOpenFile;
    for (const QString& path : {Paths::emailLogPath(), Paths::sharedLogPath()}) {
        if (!open(path))
            qWarning().noquote() << "Corvane Monitor: could not open" << path;
    }
}

void StatusDisplayController::launchCorvane()
{
    const QString path = fInputs.corvane_ApplicationPath ? fInputs.corvane_ApplicationPath() : QString();
    if (!path.isEmpty()) {
        const auto launchAtPath = fInputs.launchApplicationAtPath
            ? fInputs.launchApplicationAtPath
            : [](const QString& p) { return defaultLaunchApplicationAtPath(p); };
        if (launchAtPath(path))
            return;
    }
    const auto launchWithIdentifier = fInputs.launchApplicationWithIdentifier
        ? fInputs.launchApplicationWithIdentifier
        : [](const QString& id) { return defaultLaunchApplicationWithIdentifier(id); };
    if (launchWithIdentifier(fInputs.mainApplicationIdentifier))
        return;

    if (ErrorRecordPtr record =
            ErrorRecord::createEventRecordWithAlertPanelNumber(kCannotLaunchCorvaneAlertPanel, std::nullopt)) {
        if (fInputs.addErrorToArrayWithEventRecord)
            fInputs.addErrorToArrayWithEventRecord(record);
    }
}

void StatusDisplayController::displayCorvane_MonitorPreferences()
{
    if (fInputs.hasApplicationController && fInputs.hasApplicationController()) {
        if (fInputs.openCVMonitorPreferences)
            fInputs.openCVMonitorPreferences();
        return;
    }
    if (fInputs.applicationControllerNeedsDisplayPreferencesMessage)
        fInputs.applicationControllerNeedsDisplayPreferencesMessage();
    launchCorvane();
}

QVariantMap StatusDisplayController::diagnostics() const
{
    QVariantMap map = fPresenter->state();
    map.insert(QStringLiteral("displayState"), fCurrentDisplayState);
    map.insert(QStringLiteral("driverDisplayState"), fDriverStatusDisplayState);
    return map;
}

bool StatusDisplayController::defaultOpenFile(const QString& path)
{
    return Workspace::sharedWorkspace()->openFile(path);
}

QStringList StatusDisplayController::desktopEntryCommand(const QString& desktopFilePath)
{
    QFile file(desktopFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    bool inMainGroup = false;
    QString type;
    QString exec;
    bool hidden = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    if (type != QLatin1String("Application") || hidden || exec.isEmpty())
        return {};

    QStringList command;
    for (const QString& argument : QProcess::splitCommand(unescapeDesktopValue(exec))) {
        if (std::optional<QString> kept = withoutFieldCodes(argument))
            command << *kept;
    }
    return command;
}

bool StatusDisplayController::defaultLaunchApplicationAtPath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    if (path.endsWith(QLatin1String(".desktop"))) {
        const QStringList command = desktopEntryCommand(path);
        return !command.isEmpty() && Workspace::sharedWorkspace()->launchApplication(command.first(), command.mid(1));
    }
    if (!info.isExecutable())
        return false;
    return Workspace::sharedWorkspace()->launchApplication(info.absoluteFilePath(), {});
}

bool StatusDisplayController::defaultLaunchApplicationWithIdentifier(
    const QString& identifier, const QStringList& searchFolders)
{
    // An identifier is a name, never a path.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')))
        return false;
    const QStringList folders = searchFolders.isEmpty()
        ? QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)
        : searchFolders;
    const QString fileName = identifier + QLatin1String(".desktop");
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(fileName);
        if (QFileInfo(candidate).isFile())
            return defaultLaunchApplicationAtPath(candidate);
    }
    return false;
}
