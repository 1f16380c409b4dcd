#include "notify/CVMonDialogWindowController.h"

#include "platform/Identity.h"
#include "platform/Localized.h"
#include "platform/Workspace.h"
#include "util/Conversions.h"

#include <QVariantList>

#include <optional>

namespace {

using Rule = CVMonDialogWindowController::ArgumentRule;
constexpr int kDefaultHelp = -1;

struct EventDialogRow {
    uint32_t eventCode;
    const char* titleKey;
    const char* promptKey; // nullptr: the prompt is the record's message
    int32_t alertLevel;
    int32_t helpHint; // kDefaultHelp: the application's default
    Rule rule;
    const char* firstButtonKey = nullptr; // nullptr: "OK"
    const char* secondButtonKey = nullptr;
    const char* moreInfoKey = nullptr;
    const char* moreInfoURLKey = nullptr;
};

const EventDialogRow kEventDialogs[] = {
    {12, "kCVErrorQueueFullDriverErrorTitle", "kCVErrorQueueFullDriverErrorMessage", 1, 17, Rule::None},
    {14, "kCVDisksDisappearingErrorTitle", "kCVDisksDisappearingErrorMessage", 1, kDefaultHelp, Rule::None,
        "kMoreInfoButtonText", "OK"},
    {20, "kCVMirrorVolumeMissingDisksDriverErrorTitle", "kCVMirrorVolumeMissingDisksDriverErrorMessage", 1, 61,
        Rule::V},
    {21, "kCVMirrorPrimaryFailedNewPrimaryDriverErrorTitle", "kCVMirrorPrimaryFailedNewPrimaryDriverErrorMessage", 1,
        61, Rule::V},
    {22, "kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorTitle", "kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorMessage",
        1, 61, Rule::V},
    {23, "kCVVolumeMissingDisksMountDriverErrorTitle", "kCVVolumeMissingDisksMountDriverErrorMessage", 1, 58, Rule::V},
    {24, "kCVVolumeMissingDisksNoMountDriverErrorTitle", "kCVVolumeMissingDisksNoMountDriverErrorMessage", 1, 58,
        Rule::V},
    {25, "kCVVolumeDiskDisappearedDriverErrorTitle", "kCVVolumeDiskDisappearedDriverErrorMessage", 1, 54, Rule::V},
    {26, "kCVVolumeDiskFailedDriverErrorTitle", "kCVVolumeDiskFailedDriverErrorMessage", 1, 76, Rule::VD},
    {27, "kCVDiskPreviousIODriverErrorTitle", "kCVVolumePreviousIODriverErrorMessage", 1, 76, Rule::V},
    {29, "kCVVolumeLockedToPreventCorruptionErrorTitle", "kCVVolumeLockedToPreventCorruptionErrorMessage", 1, 76,
        Rule::V, nullptr, nullptr, "kCVVolumeLockedToPreventCorruptionErrorMoreInfo",
        "kCVVolumeLockedToPreventCorruptionErrorMoreInfoURL"},
    {30, "kCVDiskReadDriverErrorTitle", "kCVDiskReadDriverErrorMessage", 1, 50, Rule::VD},
    {31, "kCVDiskWriteDriverErrorTitle", "kCVDiskWriteDriverErrorMessage", 1, 50, Rule::VD},
    {32, "kCVSuppressingReadWriteDiskErrorTitle", "kCVSuppressingReadWriteDiskErrorMessage", 1, 50, Rule::VD},
    {33, "kCVVolumePreviousIODriverErrorTitle", "kCVDiskPreviousIODriverErrorMessage", 1, 50, Rule::D},
    {40, "kCVRebuildMirrorOutOfSyncDriverErrorTitle", "kCVRebuildMirrorOutOfSyncDriverErrorMessage", 1, 61, Rule::V,
        "kRebuildButtonText", "kContinueButtonText"},
    {41, "kCVRebuildMirrorStartedDriverErrorTitle", "kCVRebuildMirrorStartedDriverErrorMessage", 0, 64, Rule::V},
    {42, "kCVRebuildMirrorStartedAutomaticallyDriverErrorTitle",
        "kCVRebuildMirrorStartedAutomaticallyDriverErrorMessage", 0, 64, Rule::V},
    {43, "kCVRebuildMirrorDoneDriverErrorTitle", "kCVRebuildMirrorDoneDriverErrorMessage", 0, 64, Rule::V},
    {44, "kCVRebuildRAID_OutOfSyncDriverErrorTitle", "kCVRebuildRAID_OutOfSyncDriverErrorMessage", 1, 61, Rule::V,
        "kRebuildButtonText", "kContinueButtonText"},
    {45, "kCVRebuildRAID_StartedDriverErrorTitle", "kCVRebuildRAID_StartedDriverErrorMessage", 0, 64, Rule::V},
    {46, "kCVRebuildRAID_StartedAutomaticallyDriverErrorTitle", "kCVRebuildRAID_StartedAutomaticallyDriverErrorMessage",
        0, 64, Rule::V},
    {47, "kCVRebuildRAID_DoneDriverErrorTitle", "kCVRebuildRAID_DoneDriverErrorMessage", 0, 64, Rule::V},
    {48, "kCVRebuildDiskReadDriverErrorTitle", "kCVRebuildDiskReadDriverErrorMessage", 1, 64, Rule::VD},
    {49, "kCVRebuildDiskWriteDriverErrorTitle", "kCVRebuildDiskWriteDriverErrorMessage", 1, 64, Rule::VD},
    {62, "kCVValidateDoneDriverErrorTitle", "kCVValidateDoneDriverErrorMessage", 0, 59, Rule::V},
    {63, "kCVValidateMirrorDoneDriverErrorTitle", "kCVValidateMirrorDoneDriverErrorMessage", 0, 59, Rule::VN},
    {64, "kCVValidateMirrorDoneDataCorrectedDriverErrorTitle", "kCVValidateMirrorDoneDataCorrectedDriverErrorMessage",
        0, 59, Rule::VN},
    {65, "kCVValidateRAID_DoneDriverErrorTitle", "kCVValidateRAID_DoneDriverErrorMessage", 0, 59, Rule::VN},
    {66, "kCVValidateRAID_DoneDataCorrectedDriverErrorTitle", "kCVValidateRAID_DoneDataCorrectedDriverErrorMessage", 0,
        59, Rule::VN},
    {67, "kCVValidateDiskDriverErrorTitle", "kCVValidateDiskReadDriverErrorMessage", 1, 59, Rule::VD},
    {68, "kCVValidateDiskDriverErrorTitle", "kCVValidateDiskWriteDriverErrorMessage", 1, 59, Rule::VD},
    {70, "kCVOldPartitionTypeDriverErrorTitle", "kCVOldPartitionTypeDriverErrorMessage", 1, kDefaultHelp, Rule::None},
    {71, "kCVInvalidStatusPartitionDriverErrorTitle", "kCVInvalidStatusPartitionDriverErrorMessage", 1, kDefaultHelp,
        Rule::None},
    {72, "kCVUnsupportedStatusPartitionDriverErrorTitle", "kCVUnsupportedStatusPartitionDriverErrorMessage", 1,
        kDefaultHelp, Rule::None},
    {86, "kCVDiskFailedSMART_TestTitle", "kCVDiskFailedSMART_TestMessage", 1, 51, Rule::D},
    {87, "kCVDiskPredictedFailureUsingSMARTTitle", "kCVDiskPredictedFailureUsingSMARTMessage", 1, 51, Rule::D},
    {88, "kCV_SSD_WriteLimitExceededWarningTitle", "kCV_SSD_WriteLimitExceededWarningMessage", 1, 52, Rule::D},
    {89, "kCV_SSD_WriteLimitExceededErrorTitle", "kCV_SSD_WriteLimitExceededErrorMessage", 1, 52, Rule::D},
    {95, "kCV_NVMe_CriticalWarningsTitle", nullptr, 2, 51, Rule::None, nullptr, nullptr,
        "kCV_NVMe_CriticalWarningMoreInfo", "kCV_NVMe_CriticalWarningMoreInfoURL"},
    {96, "kCV_NVMe_CriticalWarningEmailTitle_AvailableSpare", nullptr, 2, 51, Rule::None, nullptr, nullptr,
        "kCV_NVMe_CriticalWarningMoreInfo", "kCV_NVMe_CriticalWarningMoreInfoURL"},
    {97, "kCV_NVMe_CriticalWarningEmailTitle_Temperature", nullptr, 2, 51, Rule::None, nullptr, nullptr,
        "kCV_NVMe_CriticalWarningMoreInfo", "kCV_NVMe_CriticalWarningMoreInfoURL"},
    {98, "kCV_NVMe_CriticalWarningEmailTitle_SubsystemReliability", nullptr, 2, 51, Rule::None, nullptr, nullptr,
        "kCV_NVMe_CriticalWarningMoreInfo", "kCV_NVMe_CriticalWarningMoreInfoURL"},
};

struct AlertDialogRow {
    uint32_t alertPanelNumber;
    const char* titleKey;
    const char* promptKey;
    int32_t alertLevel;
    int32_t helpHint;
    const char* moreInfoKey = nullptr;
    const char* moreInfoURLKey = nullptr;
};

const AlertDialogRow kAlertDialogs[] = {
    {3, "kCorvane_ApplicationNotFoundErrorTitle", "kCorvane_ApplicationNotFoundErrorMessage", 1, kDefaultHelp,
        "kCorvane_ApplicationNotFoundErrorMoreInfoText", "kCorvane_ApplicationNotFoundErrorMoreInfoURL"},
    {235, "kNoInternetConnectionErrorTitle", "kNoInternetConnectionErrorMessage", 1, 83},
    {236, "kServerUnavailableErrorTitle", "kServerUnavailableErrorMessage", 1, 83},
    {237, "kServerConnectionLostErrorTitle", "kServerConnectionLostErrorMessage", 1, 83},
    {238, "kNoUpdateInformationAvailableErrorTitle", "kNoUpdateInformationAvailableErrorMessage", 1, 83,
        "kNoUpdateInformationAvailableErrorMoreInfo", "kNoUpdateInformationAvailableErrorMoreInfoURL"},
    {239, "kFileNotOnServerErrorTitle", "kFileNotOnServerErrorMessage", 1, 83, "kFileNotOnServerErrorMoreInfo",
        "kFileNotOnServerErrorMoreInfoURL"},
    {240, "kNoFileToDownloadErrorTitle", "kNoFileToDownloadErrorMessage", 1, 83},
    {242, "kNewVersionDownloadedTitle", "kNewVersionDownloadedMessage", 0, 83},
};

const EventDialogRow* eventRow(uint32_t code)
{
    for (const EventDialogRow& row : kEventDialogs) {
        if (row.eventCode == code)
            return &row;
    }
    return nullptr;
}

const AlertDialogRow* alertRow(uint32_t number)
{
    for (const AlertDialogRow& row : kAlertDialogs) {
        if (row.alertPanelNumber == number)
            return &row;
    }
    return nullptr;
}

// The prompt's arguments by the row's rule; none means the prompt is shown as looked up.
QStringList argumentsForRule(
    Rule rule, const std::optional<QString>& volume, const std::optional<QString>& disk, uint64_t count)
{
    switch (rule) {
    case Rule::None:
        return {};
    case Rule::D:
        return disk ? QStringList{*disk} : QStringList{};
    case Rule::V:
        return volume ? QStringList{*volume} : QStringList{};
    case Rule::VN:
        // The count in plain decimal digits.
        return volume ? QStringList{*volume, QString::number(count)} : QStringList{};
    case Rule::VD:
        if (volume && disk)
            return {*volume, *disk};
        if (volume)
            return {*volume};
        if (disk)
            return {*disk};
        return {};
    }
    return {};
}

} // namespace

CVMonDialogWindowController::CVMonDialogWindowController(
    const ErrorRecordPtr& record, EventPipeline* monitor, DialogApplicationHooks hooks)
    : Zel_DialogWindowController(std::move(hooks)), fErrorRecordPtr(record), fMonitorPtr(monitor)
{
    fAlertLevel = 1;
    if (fErrorRecordPtr)
        lookupWindowStringsWithErrorRec(*fErrorRecordPtr);
}

std::unique_ptr<CVMonDialogWindowController> CVMonDialogWindowController::initWithErrorRec(
    const ErrorRecordPtr& record, EventPipeline* monitor, DialogApplicationHooks hooks)
{
    if (!record)
        return nullptr;
    return std::make_unique<CVMonDialogWindowController>(record, monitor, std::move(hooks));
}

EventPipeline::DialogFactory CVMonDialogWindowController::dialogFactory(
    EventPipeline* monitor, DialogApplicationHooks hooks)
{
    return [monitor, hooks](const ErrorRecordPtr& record) -> std::unique_ptr<PipelineDialogController> {
        return initWithErrorRec(record, monitor, hooks);
    };
}

QString CVMonDialogWindowController::disappearingDisksPageURL()
{
    return QStringLiteral("https://%1/pages/support/faq/faq_disappearing_disks.html")
        .arg(QLatin1String(Identity::kMakerWebHost));
}

void CVMonDialogWindowController::lookupWindowStringsWithErrorRec(const ErrorRecord& record)
{
    // The disk description and the quoted volume name; a missing one stays missing.
    std::optional<QString> disk = record.diskDescriptionString();
    if (disk && disk->isEmpty())
        disk.reset();
    std::optional<QString> volume;
    if (!record.volumeName().isEmpty())
        volume = StringWithQuotes(record.volumeName());

    fFirstButtonStringPtr = Localized("OK");

    QString prompt;
    QStringList arguments;
    if (record.validEventCode()) {
        const uint32_t code = record.eventCode();
        if (const EventDialogRow* row = eventRow(code)) {
            fTitleStringPtr = Localized(row->titleKey);
            prompt = row->promptKey ? Localized(row->promptKey) : record.messageStringPtr().value_or(QString());
            fAlertLevel = row->alertLevel;
            if (row->helpHint != kDefaultHelp)
                fHelpHint = row->helpHint;
            if (row->firstButtonKey)
                fFirstButtonStringPtr = Localized(row->firstButtonKey);
            if (row->secondButtonKey)
                fSecondButtonStringPtr = Localized(row->secondButtonKey);
            if (row->moreInfoKey) {
                fMoreInfoStringPtr = Localized(row->moreInfoKey);
                fMoreInfoURL_StringPtr = Localized(row->moreInfoURLKey);
            }
            arguments = argumentsForRule(row->rule, volume, disk, record.count());
        } else {
            fTitleStringPtr.clear();
            prompt = QStringLiteral("Driver Event = #%1").arg(code);
        }
        if (!record.timeStamp().isEmpty())
            fTimeStampStringPtr = fillPlaceholders(QStringLiteral("[%1]"), {record.timeStamp()});
    } else if (record.validAlertPanelNumber()) {
        const uint32_t number = record.alertPanelNumber();
        const std::optional<QString>& message = record.messageStringPtr();
        if (const AlertDialogRow* row = alertRow(number)) {
            fTitleStringPtr = Localized(row->titleKey);
            prompt = Localized(row->promptKey);
            fAlertLevel = row->alertLevel;
            if (row->helpHint != kDefaultHelp)
                fHelpHint = row->helpHint;
            if (row->moreInfoKey) {
                fMoreInfoStringPtr = Localized(row->moreInfoKey);
                fMoreInfoURL_StringPtr = Localized(row->moreInfoURLKey);
            }
            // The prompt is a format taking the record's message.
            if (message)
                arguments = {*message};
        } else {
            fTitleStringPtr = Localized("Corvane Monitor Error");
            fHelpHint = 15;
            fAlertLevel = 1;
            prompt = message ? fillPlaceholders(QStringLiteral("Alert Number = #%1, messageString = %2"),
                                   {QString::number(number), *message})
                             : QStringLiteral("Alert Number = #%1").arg(number);
        }
    } else {
        fTitleStringPtr.clear();
    }
    fPromptStringPtr = arguments.isEmpty() ? prompt : fillPlaceholders(prompt, arguments);
}

void CVMonDialogWindowController::handleDialogButtonAction(int32_t button)
{
    if (!fErrorRecordPtr || button != 1)
        return;
    switch (fErrorRecordPtr->eventCode()) {
    case 14: {
        const QString url = disappearingDisksPageURL();
        if (fHooks.openURL)
            fHooks.openURL(url);
        else
            Workspace::sharedWorkspace()->openURL(QUrl(url));
        break;
    }
    case 40:
    case 44:
        if (fMonitorPtr)
            fMonitorPtr->startMirrorRebuildForVolumeWithID(fErrorRecordPtr->volumeID());
        break;
    default:
        break;
    }
}

void CVMonDialogWindowController::windowDidClose()
{
    if (fMonitorPtr)
        fMonitorPtr->invalidateDialogWindowControllerPtr();
}

QVariantMap CVMonDialogWindowController::dialogDescription() const
{
    QVariantMap description = presenter() ? presenter()->content().toVariantMap() : content().toVariantMap();
    description.insert(QStringLiteral("shown"), isWindowShown());
    if (fErrorRecordPtr)
        description.insert(QStringLiteral("record"), EventPipeline::describeRecord(*fErrorRecordPtr));
    return description;
}

bool CVMonDialogWindowController::pressButton(int button, bool suppressChecked, QString* reason)
{
    if (!presenter() || !presenter()->isShown()) {
        if (reason)
            *reason = QStringLiteral("the dialog is not shown");
        return false;
    }
    return presenter()->pressButton(button, suppressChecked, reason);
}
