#include "app/Zel_AppController.h"

#include <array>

namespace {

Zel_AppController* gAppControllerPtr = nullptr;

// Anchor names of the help book, for hints 2 to 86 in order.
constexpr std::array<const char*, 85> kHelpAnchors = {
    "WhatIsCorvane",
    "WhatIsRAID",
    "NonRAID",
    "RAID0",
    "RAID1",
    "Corvane_Help",
    "Corvane_Help",
    "Corvane_Help",
    "HowDoesCorvane_Work",
    "InstallingCorvane",
    "UninstallingCorvane",
    "PartsOfCorvane",
    "Corvane_Application",
    "Corvane_Monitor",
    "Corvane_Tool",
    "Corvane_Driver",
    "EvaluationMode",
    "SerialNumbers",
    "MainWindow",
    "DiskTiles",
    "VolumeTiles",
    "Pipes",
    "Preferences",
    "Preferences_Application",
    "Preferences_Disk",
    "Preferences_Volume",
    "Preferences_Mirror",
    "Preferences_RAID",
    "Preferences_Monitor",
    "Corvane_Log",
    "CommandLineInterface",
    "PreparingDisks",
    "CertifyingDisks",
    "InitializingDisks",
    "LabelingDisks",
    "ConvertingDisks",
    "CreatingAndDeletingVolumes",
    "CreatingVolumes",
    "DeletingVolumes",
    "ConvertVolumeToCorvane",
    "ConvertAppleRAID_VolumeToCorvane",
    "ConvertCorvane_VolumeToAppleDU",
    "MaintainingDisksAndVolumes",
    "MaintainingDisks",
    "OnlyQuadrelDisks",
    "BlinkDiskLight",
    "VerifyingDisks",
    "ZeroingDisks",
    "DiskIO_AndErrorCounts",
    "SMART_Status",
    "SSD",
    "SSD_TRIM",
    "MaintainingVolumes",
    "OnlySimpleRAIDVolumes",
    "OnlyQuadrelVolumes",
    "ErasingVolumes",
    "DegradedVolumes",
    "ValidatingVolumes",
    "ResizeVolume",
    "MirrorVolumes",
    "Corvane_Help",
    "ConvertingNonRAID_ToMirror",
    "RebuildingMirrors",
    "AddingAndRemovingDisk",
    "SetPrimaryDisk",
    "AddSecondaryDisk",
    "SplittingMirror",
    "ReadOnlySecondary",
    "Corvane_Help",
    "CreatingReadOnlySecondary",
    "ConvertingReadOnlySecondary",
    "VolumeSafeguard",
    "VolumeOptimization",
    "ReadOnlyVolumes",
    "VolumeIO_AndErrorCounts",
    "SettingUpEmailNotification",
    "EmailNotificationInfo",
    "EmailNotificationOutgoingServers",
    "EmailNotificationEvents",
    "EmailNotificationAlarms",
    "EmailNotificationRecipients",
    "SolvingProblems",
    "ViewingCorvane_Log",
    "TechSupportReport",
    "GettingHelp",
};

} // namespace

Zel_AppController::Zel_AppController()
{
    gAppControllerPtr = this;
}

Zel_AppController::~Zel_AppController()
{
    if (gAppControllerPtr == this)
        gAppControllerPtr = nullptr;
}

Zel_AppController* Zel_AppController::appControllerPtr()
{
    return gAppControllerPtr;
}

QString Zel_AppController::helpBookName() const
{
    return QStringLiteral("Corvane.help");
}

QString Zel_AppController::helpAnchorStringFromHelpHint(int helpHint) const
{
    if (helpHint >= 2 && helpHint <= 86)
        return QString::fromLatin1(kHelpAnchors[size_t(helpHint - 2)]);
    return QStringLiteral("Corvane_Help");
}
