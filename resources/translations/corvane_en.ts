<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<!-- Every block uses the context "Corvane"; each source folder keeps a block of its own. The
     source text is the lookup key, the translation the
     English wording. Placeholders: %1, %2 ... in the order the caller supplies them. -->
<context>
    <name>Corvane</name>
    <message>
        <source>kAgentName</source>
        <translation>Corvane Monitor</translation>
    </message>
</context>
<context>
    <name>Corvane</name>
    <message>
        <source>kCorvaneToolUsage</source>
        <translation>usage: CorvaneTool [--process-name NAME] -log TEXT | -emaillog TEXT | --help | --version</translation>
    </message>
</context>
<!-- tools/corvane-tool: messages of the command-line log tool -->
<context>
    <name>Corvane</name>
    <message>
        <source>kCorvaneToolHelp</source>
        <translation>Appends TEXT as one time-stamped line to the shared Corvane log (-log) or to the e-mail log (-emaillog).
  -log TEXT            write TEXT to %1
  -emaillog TEXT       write TEXT to %2
  --process-name NAME  the program named in the line (default: %3)
  -h, --help           show this help
  --version            show the version
Exit status: 0 written, 1 not written, 2 usage error.</translation>
    </message>
    <message>
        <source>kCorvaneToolUnknownArgument</source>
        <translation>unknown argument &quot;%1&quot;</translation>
    </message>
    <message>
        <source>kCorvaneToolMissingValue</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>kCorvaneToolOneTarget</source>
        <translation>give only one of -log and -emaillog</translation>
    </message>
    <message>
        <source>kCorvaneToolNoTarget</source>
        <translation>nothing to write: give -log TEXT or -emaillog TEXT</translation>
    </message>
    <message>
        <source>kCorvaneToolEmptyText</source>
        <translation>the text to write is empty</translation>
    </message>
    <message>
        <source>kCorvaneToolBadPath</source>
        <translation>the log path %1 is too long</translation>
    </message>
    <message>
        <source>kCorvaneToolNotWritten</source>
        <translation>the line could not be written to %1 nor to the fallback log %2, or the lock file %3 could not be opened</translation>
    </message>
</context>
<!-- core/: error record defaults, disk description phrases and bus names -->
<context>
    <name>Corvane</name>
    <message>
        <source>kDefaultDiskBSDName</source>
        <translation>unknown disk</translation>
    </message>
    <message>
        <source>kDefaultVolumeName</source>
        <translation>unknown volume</translation>
    </message>
    <message>
        <source>kDefaultVolumeBSDName</source>
        <translation>unknown volume device</translation>
    </message>
    <message>
        <source>kDefaultTimeStamp</source>
        <translation>unknown time</translation>
    </message>
    <message>
        <source>kDiskLabelPhrase</source>
        <translation> labeled %1</translation>
    </message>
    <message>
        <source>kDiskSerialNumberPhrase</source>
        <translation>, serial number %1</translation>
    </message>
    <message>
        <source>kDiskLocationPhrase</source>
        <translation>, located at %1</translation>
    </message>
    <message>
        <source>PCI bus</source>
        <translation>PCI bus</translation>
    </message>
    <message>
        <source>SATA bus</source>
        <translation>SATA bus</translation>
    </message>
    <message>
        <source>ATA bus</source>
        <translation>ATA bus</translation>
    </message>
    <message>
        <source>FireWire bus</source>
        <translation>FireWire bus</translation>
    </message>
    <message>
        <source>SCSI bus</source>
        <translation>SCSI bus</translation>
    </message>
    <message>
        <source>SAS bus</source>
        <translation>SAS bus</translation>
    </message>
    <message>
        <source>Fibre Channel bus</source>
        <translation>Fibre Channel bus</translation>
    </message>
    <message>
        <source>USB2 bus</source>
        <translation>USB 2 bus</translation>
    </message>
    <message>
        <source>USB3 bus</source>
        <translation>USB 3 bus</translation>
    </message>
</context>
<context>
    <name>Corvane</name>
    <!-- app: event log lines; %1 = disk description, %2 = message -->
    <message>
        <source>kCVMonitorStartedSMART_TestString</source>
        <translation>Started the SMART check of the disks. %2</translation>
    </message>
    <message>
        <source>kCVMonitorSkippingSMART_TestString</source>
        <translation>Skipped the SMART check of %1. %2</translation>
    </message>
    <message>
        <source>kCVMonitorFinishedSMART_TestNoErrorString</source>
        <translation>Finished the SMART check of the disks: no problems found. %2</translation>
    </message>
    <message>
        <source>kCVMonitorFinishedSMART_TestWithErrorString</source>
        <translation>Finished the SMART check of the disks with errors. %2</translation>
    </message>
    <message>
        <source>kDiskFailedSMART_TestLogString</source>
        <translation>%1 failed its SMART self-test. %2</translation>
    </message>
    <message>
        <source>kDiskFailurePredictedUsingSMART_DataLogString</source>
        <translation>The SMART data of %1 predict that the disk will fail. %2</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededWarningLogString</source>
        <translation>The SSD %1 is close to the end of its rated write endurance. %2</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededErrorLogString</source>
        <translation>The SSD %1 has used up its rated write endurance. %2</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarningLogString</source>
        <translation>The NVMe disk %1 reports a critical warning. %2</translation>
    </message>
</context>
<!-- update: update monitor and update window -->
<context>
    <name>Corvane</name>
    <message>
        <source>kUM_UpdateAvailableTitle</source>
        <translation>Update available:</translation>
    </message>
    <message>
        <source>kUM_NewVersionAvailableTitle</source>
        <translation>New version available:</translation>
    </message>
    <message>
        <source>Update Available Title</source>
        <translation>Software Update</translation>
    </message>
    <message>
        <source>Update Available Prompt</source>
        <translation>A newer version of Corvane is available. Choose the files you want to download.</translation>
    </message>
    <message>
        <source>Files to download:</source>
        <translation>Files to download:</translation>
    </message>
    <message>
        <source>Update Later</source>
        <translation>Update Later</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Downloading Prompt</source>
        <translation>Downloading %1</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>kUM_ConnectingMessage</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>kUM_DownloadingFileMessage</source>
        <translation>Downloading file…</translation>
    </message>
    <message>
        <source>kUM_RetryingMessage</source>
        <translation>Retrying…</translation>
    </message>
    <message>
        <source>kWaitForProcessCompletionDoneMessage</source>
        <translation>Done.</translation>
    </message>
</context>
<!-- notify/ dialogs (owner: pipeline): titles, prompts, buttons, links and addresses of the dialogs;
     prompts: %1 = quoted volume name, or the disk description where there is no volume;
     %2 = disk description, or the count for validations -->
<context>
    <name>Corvane</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>kMoreInfoButtonText</source>
        <translation>More Info</translation>
    </message>
    <message>
        <source>kRebuildButtonText</source>
        <translation>Rebuild</translation>
    </message>
    <message>
        <source>kContinueButtonText</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>kSuppressDialogText</source>
        <translation>Do not show this message again</translation>
    </message>
    <message>
        <source>Corvane Monitor Error</source>
        <translation>Corvane Monitor Error</translation>
    </message>
    <message>
        <source>kCVErrorQueueFullDriverErrorTitle</source>
        <translation>The RAID driver's event queue is full</translation>
    </message>
    <message>
        <source>kCVErrorQueueFullDriverErrorMessage</source>
        <translation>The Corvane driver reported more events than it could hold, so some events were not passed on. Check your disks and volumes in Corvane and read the Corvane log for details.</translation>
    </message>
    <message>
        <source>kCVDisksDisappearingErrorTitle</source>
        <translation>Several disks disappeared</translation>
    </message>
    <message>
        <source>kCVDisksDisappearingErrorMessage</source>
        <translation>Three or more disks disappeared at the same time. This usually means that an enclosure lost power or that a cable or hub was disconnected. Click More Info to learn what to check.</translation>
    </message>
    <message>
        <source>kCVMirrorVolumeMissingDisksDriverErrorTitle</source>
        <translation>Mirror volume is missing a disk</translation>
    </message>
    <message>
        <source>kCVMirrorVolumeMissingDisksDriverErrorMessage</source>
        <translation>The mirror volume %1 is missing one of its disks. It keeps working with the disks it has, but your data is not protected until the missing disk is reconnected or replaced and the mirror is rebuilt.</translation>
    </message>
    <message>
        <source>kCVMirrorPrimaryFailedNewPrimaryDriverErrorTitle</source>
        <translation>Mirror's primary disk failed</translation>
    </message>
    <message>
        <source>kCVMirrorPrimaryFailedNewPrimaryDriverErrorMessage</source>
        <translation>The primary disk of the mirror volume %1 failed. Another disk of the mirror became the primary disk and the volume keeps working. Replace the failed disk and rebuild the mirror.</translation>
    </message>
    <message>
        <source>kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorTitle</source>
        <translation>Mirror's primary disk failed</translation>
    </message>
    <message>
        <source>kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorMessage</source>
        <translation>The primary disk of the mirror volume %1 failed and no other disk could take its place. The volume cannot be used until the disk problem is solved.</translation>
    </message>
    <message>
        <source>kCVVolumeMissingDisksMountDriverErrorTitle</source>
        <translation>RAID volume is missing disks</translation>
    </message>
    <message>
        <source>kCVVolumeMissingDisksMountDriverErrorMessage</source>
        <translation>The RAID volume %1 is missing disks but was mounted with the disks it has. Your data is not protected until the missing disks are reconnected or replaced and the volume is rebuilt.</translation>
    </message>
    <message>
        <source>kCVVolumeMissingDisksNoMountDriverErrorTitle</source>
        <translation>RAID volume was not mounted</translation>
    </message>
    <message>
        <source>kCVVolumeMissingDisksNoMountDriverErrorMessage</source>
        <translation>The RAID volume %1 is missing disks and could not be mounted. Reconnect the missing disks to use the volume.</translation>
    </message>
    <message>
        <source>kCVVolumeDiskDisappearedDriverErrorTitle</source>
        <translation>A disk of a volume disappeared</translation>
    </message>
    <message>
        <source>kCVVolumeDiskDisappearedDriverErrorMessage</source>
        <translation>A disk of the volume %1 disappeared. Check that the disk is connected and powered on.</translation>
    </message>
    <message>
        <source>kCVVolumeDiskFailedDriverErrorTitle</source>
        <translation>A disk of a volume failed</translation>
    </message>
    <message>
        <source>kCVVolumeDiskFailedDriverErrorMessage</source>
        <translation>A disk of the volume %1 failed: %2. Replace the disk and rebuild the volume.</translation>
    </message>
    <message>
        <source>kCVDiskPreviousIODriverErrorTitle</source>
        <translation>Earlier volume errors</translation>
    </message>
    <message>
        <source>kCVVolumePreviousIODriverErrorMessage</source>
        <translation>The volume %1 had read or write errors earlier. Check its disks in Corvane.</translation>
    </message>
    <message>
        <source>kCVVolumeLockedToPreventCorruptionErrorTitle</source>
        <translation>Volume locked to protect its data</translation>
    </message>
    <message>
        <source>kCVVolumeLockedToPreventCorruptionErrorMessage</source>
        <translation>The volume %1 was locked so that its data is not damaged: its disks do not agree about the state of the volume. Follow the link below to learn how to unlock it safely.</translation>
    </message>
    <message>
        <source>kCVVolumeLockedToPreventCorruptionErrorMoreInfo</source>
        <translation>How to unlock a locked volume</translation>
    </message>
    <message>
        <source>kCVVolumeLockedToPreventCorruptionErrorMoreInfoURL</source>
        <translation>https://www.corvane.com/pages/support/faq/faq_locked_volumes.html</translation>
    </message>
    <message>
        <source>kCVDiskReadDriverErrorTitle</source>
        <translation>Disk read error</translation>
    </message>
    <message>
        <source>kCVDiskReadDriverErrorMessage</source>
        <translation>A read error occurred on the volume %1, on the disk %2.</translation>
    </message>
    <message>
        <source>kCVDiskWriteDriverErrorTitle</source>
        <translation>Disk write error</translation>
    </message>
    <message>
        <source>kCVDiskWriteDriverErrorMessage</source>
        <translation>A write error occurred on the volume %1, on the disk %2.</translation>
    </message>
    <message>
        <source>kCVSuppressingReadWriteDiskErrorTitle</source>
        <translation>Further disk errors are not reported</translation>
    </message>
    <message>
        <source>kCVSuppressingReadWriteDiskErrorMessage</source>
        <translation>The volume %1 has had many read and write errors on the disk %2. Further errors of this disk are not reported. Replace the disk soon.</translation>
    </message>
    <message>
        <source>kCVVolumePreviousIODriverErrorTitle</source>
        <translation>Earlier disk errors</translation>
    </message>
    <message>
        <source>kCVDiskPreviousIODriverErrorMessage</source>
        <translation>The disk %1 had read or write errors earlier. Check the disk in Corvane.</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorOutOfSyncDriverErrorTitle</source>
        <translation>Mirror needs rebuilding</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorOutOfSyncDriverErrorMessage</source>
        <translation>The disks of the mirror volume %1 are out of sync. Click Rebuild to bring them back in sync now, or Continue to rebuild later in Corvane.</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorStartedDriverErrorTitle</source>
        <translation>Mirror rebuild started</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorStartedDriverErrorMessage</source>
        <translation>The rebuild of the mirror volume %1 has started. You can keep using the volume while it runs.</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorStartedAutomaticallyDriverErrorTitle</source>
        <translation>Mirror rebuild started automatically</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorStartedAutomaticallyDriverErrorMessage</source>
        <translation>The rebuild of the mirror volume %1 was started automatically. You can keep using the volume while it runs.</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorDoneDriverErrorTitle</source>
        <translation>Mirror rebuild finished</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorDoneDriverErrorMessage</source>
        <translation>The rebuild of the mirror volume %1 has finished. The mirror protects your data again.</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_OutOfSyncDriverErrorTitle</source>
        <translation>RAID volume needs rebuilding</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_OutOfSyncDriverErrorMessage</source>
        <translation>The disks of the RAID volume %1 are out of sync. Click Rebuild to bring them back in sync now, or Continue to rebuild later in Corvane.</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_StartedDriverErrorTitle</source>
        <translation>RAID rebuild started</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_StartedDriverErrorMessage</source>
        <translation>The rebuild of the RAID volume %1 has started. You can keep using the volume while it runs.</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_StartedAutomaticallyDriverErrorTitle</source>
        <translation>RAID rebuild started automatically</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_StartedAutomaticallyDriverErrorMessage</source>
        <translation>The rebuild of the RAID volume %1 was started automatically. You can keep using the volume while it runs.</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_DoneDriverErrorTitle</source>
        <translation>RAID rebuild finished</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_DoneDriverErrorMessage</source>
        <translation>The rebuild of the RAID volume %1 has finished. The volume protects your data again.</translation>
    </message>
    <message>
        <source>kCVRebuildDiskReadDriverErrorTitle</source>
        <translation>Read error during a rebuild</translation>
    </message>
    <message>
        <source>kCVRebuildDiskReadDriverErrorMessage</source>
        <translation>A read error occurred while the volume %1 was being rebuilt, on the disk %2.</translation>
    </message>
    <message>
        <source>kCVRebuildDiskWriteDriverErrorTitle</source>
        <translation>Write error during a rebuild</translation>
    </message>
    <message>
        <source>kCVRebuildDiskWriteDriverErrorMessage</source>
        <translation>A write error occurred while the volume %1 was being rebuilt, on the disk %2.</translation>
    </message>
    <message>
        <source>kCVValidateDoneDriverErrorTitle</source>
        <translation>Validation finished</translation>
    </message>
    <message>
        <source>kCVValidateDoneDriverErrorMessage</source>
        <translation>The validation of the volume %1 has finished.</translation>
    </message>
    <message>
        <source>kCVValidateMirrorDoneDriverErrorTitle</source>
        <translation>Mirror validation finished</translation>
    </message>
    <message>
        <source>kCVValidateMirrorDoneDriverErrorMessage</source>
        <translation>The validation of the mirror volume %1 has finished. Blocks found different between the disks: %2.</translation>
    </message>
    <message>
        <source>kCVValidateMirrorDoneDataCorrectedDriverErrorTitle</source>
        <translation>Mirror validation finished, data corrected</translation>
    </message>
    <message>
        <source>kCVValidateMirrorDoneDataCorrectedDriverErrorMessage</source>
        <translation>The validation of the mirror volume %1 has finished. Blocks found different between the disks and corrected: %2.</translation>
    </message>
    <message>
        <source>kCVValidateRAID_DoneDriverErrorTitle</source>
        <translation>RAID validation finished</translation>
    </message>
    <message>
        <source>kCVValidateRAID_DoneDriverErrorMessage</source>
        <translation>The validation of the RAID volume %1 has finished. Blocks found inconsistent: %2.</translation>
    </message>
    <message>
        <source>kCVValidateRAID_DoneDataCorrectedDriverErrorTitle</source>
        <translation>RAID validation finished, data corrected</translation>
    </message>
    <message>
        <source>kCVValidateRAID_DoneDataCorrectedDriverErrorMessage</source>
        <translation>The validation of the RAID volume %1 has finished. Blocks found inconsistent and corrected: %2.</translation>
    </message>
    <message>
        <source>kCVValidateDiskDriverErrorTitle</source>
        <translation>Validation stopped by a disk error</translation>
    </message>
    <message>
        <source>kCVValidateDiskReadDriverErrorMessage</source>
        <translation>The validation of the volume %1 stopped because of a read error on the disk %2.</translation>
    </message>
    <message>
        <source>kCVValidateDiskWriteDriverErrorMessage</source>
        <translation>The validation of the volume %1 stopped because of a write error on the disk %2.</translation>
    </message>
    <message>
        <source>kCVOldPartitionTypeDriverErrorTitle</source>
        <translation>Old partition type</translation>
    </message>
    <message>
        <source>kCVOldPartitionTypeDriverErrorMessage</source>
        <translation>A disk uses an old partition type that this version of Corvane no longer uses. Open Corvane to convert the disk.</translation>
    </message>
    <message>
        <source>kCVInvalidStatusPartitionDriverErrorTitle</source>
        <translation>Damaged status partition</translation>
    </message>
    <message>
        <source>kCVInvalidStatusPartitionDriverErrorMessage</source>
        <translation>The Corvane status partition of a disk is damaged. Open Corvane to check the disk.</translation>
    </message>
    <message>
        <source>kCVUnsupportedStatusPartitionDriverErrorTitle</source>
        <translation>Unsupported status partition</translation>
    </message>
    <message>
        <source>kCVUnsupportedStatusPartitionDriverErrorMessage</source>
        <translation>The Corvane status partition of a disk was written by a newer version of Corvane. Update Corvane to use the disk.</translation>
    </message>
    <message>
        <source>kCVDiskFailedSMART_TestTitle</source>
        <translation>Disk failed its SMART test</translation>
    </message>
    <message>
        <source>kCVDiskFailedSMART_TestMessage</source>
        <translation>The disk %1 failed its SMART self-test. Back up your data and replace the disk.</translation>
    </message>
    <message>
        <source>kCVDiskPredictedFailureUsingSMARTTitle</source>
        <translation>Disk failure predicted</translation>
    </message>
    <message>
        <source>kCVDiskPredictedFailureUsingSMARTMessage</source>
        <translation>The SMART data of the disk %1 predict that it will fail soon. Back up your data and replace the disk.</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededWarningTitle</source>
        <translation>SSD close to its write limit</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededWarningMessage</source>
        <translation>The SSD %1 has almost used up its rated write endurance. Plan to replace it.</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededErrorTitle</source>
        <translation>SSD write limit exceeded</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededErrorMessage</source>
        <translation>The SSD %1 has used up its rated write endurance. Replace it soon: it may stop accepting data.</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarningsTitle</source>
        <translation>NVMe disk critical warning</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarningMoreInfo</source>
        <translation>What NVMe critical warnings mean</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarningMoreInfoURL</source>
        <translation>https://www.corvane.com/pages/support/faq/faq_nvme_critical_warnings.html</translation>
    </message>
    <message>
        <source>kCorvane_ApplicationNotFoundErrorTitle</source>
        <translation>Corvane application not found</translation>
    </message>
    <message>
        <source>kCorvane_ApplicationNotFoundErrorMessage</source>
        <translation>Corvane Monitor could not find the Corvane application. It may have been moved or removed. Install Corvane again to manage your disks and volumes.</translation>
    </message>
    <message>
        <source>kCorvane_ApplicationNotFoundErrorMoreInfoText</source>
        <translation>Download Corvane</translation>
    </message>
    <message>
        <source>kCorvane_ApplicationNotFoundErrorMoreInfoURL</source>
        <translation>https://www.corvane.com/pages/downloads.html</translation>
    </message>
    <message>
        <source>kNoInternetConnectionErrorTitle</source>
        <translation>No Internet connection</translation>
    </message>
    <message>
        <source>kNoInternetConnectionErrorMessage</source>
        <translation>Corvane Monitor could not check for updates because this computer is not connected to the Internet.</translation>
    </message>
    <message>
        <source>kServerUnavailableErrorTitle</source>
        <translation>Update server unavailable</translation>
    </message>
    <message>
        <source>kServerUnavailableErrorMessage</source>
        <translation>The update server cannot be reached right now. Corvane Monitor will try again later.</translation>
    </message>
    <message>
        <source>kServerConnectionLostErrorTitle</source>
        <translation>Connection to the update server lost</translation>
    </message>
    <message>
        <source>kServerConnectionLostErrorMessage</source>
        <translation>The connection to the update server was lost before the download finished. Please try again later.</translation>
    </message>
    <message>
        <source>kNoUpdateInformationAvailableErrorTitle</source>
        <translation>No update information available</translation>
    </message>
    <message>
        <source>kNoUpdateInformationAvailableErrorMessage</source>
        <translation>The list of available versions could not be read. Follow the link below to look for updates on the Corvane web site.</translation>
    </message>
    <message>
        <source>kNoUpdateInformationAvailableErrorMoreInfo</source>
        <translation>Corvane downloads</translation>
    </message>
    <message>
        <source>kNoUpdateInformationAvailableErrorMoreInfoURL</source>
        <translation>https://www.corvane.com/pages/downloads.html</translation>
    </message>
    <message>
        <source>kFileNotOnServerErrorTitle</source>
        <translation>File not found on the server</translation>
    </message>
    <message>
        <source>kFileNotOnServerErrorMessage</source>
        <translation>The file you chose is no longer on the update server. Follow the link below to download the current files.</translation>
    </message>
    <message>
        <source>kFileNotOnServerErrorMoreInfo</source>
        <translation>Corvane downloads</translation>
    </message>
    <message>
        <source>kFileNotOnServerErrorMoreInfoURL</source>
        <translation>https://www.corvane.com/pages/downloads.html</translation>
    </message>
    <message>
        <source>kNoFileToDownloadErrorTitle</source>
        <translation>Nothing to download</translation>
    </message>
    <message>
        <source>kNoFileToDownloadErrorMessage</source>
        <translation>No file was chosen for download. Choose the files you want, then click Download.</translation>
    </message>
    <message>
        <source>kNewVersionDownloadedTitle</source>
        <translation>New version downloaded</translation>
    </message>
    <message>
        <source>kNewVersionDownloadedMessage</source>
        <translation>The new version of Corvane was downloaded. Open the downloaded file to install it.</translation>
    </message>
</context>
<!-- ui/ status menu: the titles of the status item's menu -->
<context>
    <name>Corvane</name>
    <message>
        <source>kAboutCorvaneMonitorMenuItem</source>
        <translation>About Corvane Monitor</translation>
    </message>
    <message>
        <source>kDisplayCorvane_MonitorPreferencesMenuItem</source>
        <translation>Corvane Monitor Preferences…</translation>
    </message>
    <message>
        <source>kShowCorvane_LogMenuItem</source>
        <translation>Show Corvane Log</translation>
    </message>
    <message>
        <source>kLaunchCorvane_MenuItem</source>
        <translation>Launch Corvane</translation>
    </message>
</context>
<!-- notify/ e-mail composition: subjects, header lines, texts, error descriptions and page links.
     Texts are HTML; $placeholders are filled in by the composer, %1 of kLocationPhrase is the location. -->
<context>
    <name>Corvane</name>
    <message>
        <source>kErrorEmailSubject</source>
        <translation>Corvane error on $hostname: $errordescription</translation>
    </message>
    <message>
        <source>kErrorEmailMessage</source>
        <translation>Corvane Monitor detected an error at $timestamp: $errordescription.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kAlertEmailSubject</source>
        <translation>Corvane alert on $hostname: $errordescription</translation>
    </message>
    <message>
        <source>kAlertEmailMessage</source>
        <translation>Corvane Monitor reports at $timestamp: $errordescription.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kDiskDescription</source>
        <translation>&lt;br /&gt;&lt;br /&gt;Disk: $disk_description</translation>
    </message>
    <message>
        <source>kVolumeDescription</source>
        <translation>&lt;br /&gt;Volume: $volumename, device $volumebsdname, volume ID $volume_id</translation>
    </message>
    <message>
        <source>kUnknown</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>kLocationPhrase</source>
        <translation>, located at %1</translation>
    </message>
    <message>
        <source>kTestEmailSubject</source>
        <translation>Corvane Monitor test e-mail from $hostname</translation>
    </message>
    <message>
        <source>kTestEmailMessage</source>
        <translation>This is a test e-mail from Corvane Monitor, sent at your request. E-mail notification from this computer works.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kSupport</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>kChatWithUs</source>
        <translation>Chat with us</translation>
    </message>
    <message>
        <source>kLearnMore</source>
        <translation>Learn More</translation>
    </message>
    <message>
        <source>kZelSupport</source>
        <translation>Contact Support</translation>
    </message>
    <message>
        <source>kSiteTerms</source>
        <translation>Site Terms</translation>
    </message>
    <message>
        <source>kPrivacyPolicy</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>kUnsubscribe</source>
        <translation>Unsubscribe</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvane3PlusDiskEjectsDetected</source>
        <translation>Three or More Disks Ejected</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneMirrorMissingSecondaryDisk</source>
        <translation>Mirror Missing a Disk</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneDiskMissing</source>
        <translation>RAID Disk Missing</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneDiskEjectDetected_Multiple</source>
        <translation>Disks Ejected</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneDiskEjectDetected</source>
        <translation>Disk Ejected</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneRAIDFailed</source>
        <translation>RAID Disk Failed</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneIOErrorDetected</source>
        <translation>Disk I/O Error Detected</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneRebuildComplete</source>
        <translation>Rebuild Complete</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneRebuildFailed</source>
        <translation>Rebuild Failed</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneValidateComplete</source>
        <translation>Validation Complete</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneValidateFailed</source>
        <translation>Validation Failed</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneSMARTFailureDetected</source>
        <translation>SMART Failure Detected</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvanePredictedFailureDetected</source>
        <translation>Disk Failure Predicted</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneSSDError</source>
        <translation>SSD Wear Warning</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneFlashMediaFailure</source>
        <translation>Flash Media Failure</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneVerifyComplete</source>
        <translation>Verify Complete</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneCertifyComplete</source>
        <translation>Certify Complete</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneCertifyFailed</source>
        <translation>Certify Failed</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneVerifyFailed</source>
        <translation>Verify Failed</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneExcessHoursError</source>
        <translation>Excessive Power-On Hours</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneSSDNVMeWornOut</source>
        <translation>SSD Worn Out</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneSSDNVMeOverheating</source>
        <translation>SSD Overheating</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneSSDNVMeHardwareFailure</source>
        <translation>SSD Hardware Failure</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneDiskHungReadError</source>
        <translation>Disk Stopped Responding to a Read</translation>
    </message>
    <message>
        <source>kEmailHeaderCorvaneDiskHungWriteError</source>
        <translation>Disk Stopped Responding to a Write</translation>
    </message>
    <message>
        <source>kCVDisksDisappearingErrorEmailMessage</source>
        <translation>Three or more disks were ejected or disappeared at $timestamp. Check the cables, enclosures and power of the disks.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVMirrorVolumeMissingDisksDriverErrorEmailMessage</source>
        <translation>A mirror volume was found without one of its disks at $timestamp. The volume works without redundancy until the disk is back and the mirror is rebuilt.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCorvaneDiskMissingEmailMessage</source>
        <translation>A RAID volume was found without one of its disks at $timestamp: $errordescription.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVVolumeDiskDisappearedDriverErrorEmailMessage_Multiple</source>
        <translation>Several disks of RAID volumes disappeared at $timestamp without being ejected first. Check their cables, enclosures and power.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVVolumeDiskDisappearedDriverErrorEmailMessage</source>
        <translation>A disk of a RAID volume disappeared at $timestamp without being ejected first. Check its cable, enclosure and power.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVVolumeDiskFailedDriverErrorEmailMessage</source>
        <translation>A disk of a RAID volume failed at $timestamp. Replace the disk and rebuild the volume.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVDiskIOErrorEmailMessage</source>
        <translation>An I/O error occurred at $timestamp: $errordescription. Repeated errors may mean that the disk is failing.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVRebuildCompleteEmailMessage</source>
        <translation>A rebuild finished at $timestamp: $errordescription.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVRebuildDiskDriverErrorEmailMessage</source>
        <translation>A rebuild did not finish at $timestamp: $errordescription.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVValidateCompletedEmailMessage</source>
        <translation>A volume validation finished at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVValidateDiskDriverErrorEmailMessage</source>
        <translation>A volume validation failed at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVDiskFailedSMARTTestEmailMessage</source>
        <translation>A disk failed its SMART test at $timestamp. Back up its data and replace the disk.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVDiskPredictedFailureUsingSMARTEmailMessage</source>
        <translation>At $timestamp the SMART data of a disk predicted that it will fail. Back up its data and replace the disk soon.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededWarningEmailMessage</source>
        <translation>At $timestamp an SSD was found to be near the end of its write life. Plan to replace it.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededErrorEmailMessage</source>
        <translation>At $timestamp an SSD was found to have exceeded its write life. Back up its data and replace it.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVDiskVerifyCompletedEmailMessage</source>
        <translation>A disk verify finished at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVDiskCertifyCompletedEmailMessage</source>
        <translation>A disk certify finished at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVDiskCertifyFailedEmailMessage</source>
        <translation>A disk certify failed at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVDiskVerifyFailedEmailMessage</source>
        <translation>A disk verify failed at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVExcessHoursOnDiskEmailMessage</source>
        <translation>At $timestamp a disk was found to have run for more hours than it is rated for. Plan to replace it.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarning</source>
        <translation>An NVMe SSD reported a critical warning at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarning_AvailableSpare_EmailMessage</source>
        <translation>At $timestamp an NVMe SSD reported that its spare capacity has fallen below the safe level. Back up its data and replace it.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarning_Temperature_EmailMessage</source>
        <translation>At $timestamp an NVMe SSD reported a temperature outside its safe range. Check the cooling of the computer.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarning_SubsystemReliability_EmailMessage</source>
        <translation>At $timestamp an NVMe SSD reported that its reliability is degraded by media or internal errors. Back up its data and replace it.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kDriverEventCodeCVDiskHangReadEmailMessage</source>
        <translation>A disk stopped responding to a read request at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kDriverEventCodeCVDiskHangWriteEmailMessage</source>
        <translation>A disk stopped responding to a write request at $timestamp.&lt;br /&gt;&lt;br /&gt;Computer: $hostname$hostlocation&lt;br /&gt;IPv4 address: $ipv4_address&lt;br /&gt;IPv6 address: $ipv6_address</translation>
    </message>
    <message>
        <source>kCVEventQueueFullDriverErrorEmailText</source>
        <translation>The driver's event queue is full and some events were lost</translation>
    </message>
    <message>
        <source>kCVDisksDisappearingErrorEmailTopic</source>
        <translation>Three or more disks disappeared</translation>
    </message>
    <message>
        <source>kCVMirrorVolumeMissingDisksDriverErrorEmailText</source>
        <translation>A mirror volume is missing a disk</translation>
    </message>
    <message>
        <source>kCVMirrorPrimaryFailedNewPrimaryDriverErrorEmailText</source>
        <translation>The primary disk of a mirror failed and another disk has taken over</translation>
    </message>
    <message>
        <source>kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorEmailText</source>
        <translation>The primary disk of a mirror failed and no other disk could take over</translation>
    </message>
    <message>
        <source>kCVVolumeMissingDisksMountDriverErrorEmailText</source>
        <translation>A RAID volume is missing a disk and was mounted without it</translation>
    </message>
    <message>
        <source>kCVVolumeMissingDisksNoMountDriverErrorEmailText</source>
        <translation>A RAID volume is missing a disk and could not be mounted</translation>
    </message>
    <message>
        <source>kCVVolumeDiskDisappearedDriverErrorEmailText</source>
        <translation>A disk of a RAID volume disappeared</translation>
    </message>
    <message>
        <source>kCVVolumeDiskFailedDriverErrorEmailText</source>
        <translation>A disk of a RAID volume failed</translation>
    </message>
    <message>
        <source>kCVDiskReadDriverErrorEmailText</source>
        <translation>A disk read error occurred</translation>
    </message>
    <message>
        <source>kCVDiskWriteDriverErrorEmailText</source>
        <translation>A disk write error occurred</translation>
    </message>
    <message>
        <source>kCVSuppressingReadWriteDiskErrorEmailText</source>
        <translation>Further read and write errors of this disk are not reported</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorOutOfSyncDriverErrorEmailText</source>
        <translation>A mirror is out of sync and needs rebuilding</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorStartedDriverErrorEmailText</source>
        <translation>A mirror rebuild has started</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorStartedAutomaticallyDriverErrorEmailText</source>
        <translation>A mirror rebuild has started automatically</translation>
    </message>
    <message>
        <source>kCVRebuildMirrorDoneDriverErrorEmailText</source>
        <translation>A mirror rebuild has finished</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_OutOfSyncDriverErrorEmailText</source>
        <translation>A RAID volume is out of sync and needs rebuilding</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_StartedDriverErrorEmailText</source>
        <translation>A RAID rebuild has started</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_StartedAutomaticallyDriverErrorEmailText</source>
        <translation>A RAID rebuild has started automatically</translation>
    </message>
    <message>
        <source>kCVRebuildRAID_DoneDriverErrorEmailText</source>
        <translation>A RAID rebuild has finished</translation>
    </message>
    <message>
        <source>kCVRebuildDiskReadDriverErrorEmailText</source>
        <translation>A rebuild stopped because of a read error</translation>
    </message>
    <message>
        <source>kCVRebuildDiskWriteDriverErrorEmailText</source>
        <translation>A rebuild stopped because of a write error</translation>
    </message>
    <message>
        <source>kCVRebuildUserErrorEmailTopic</source>
        <translation>A rebuild was stopped</translation>
    </message>
    <message>
        <source>kCVValidationCompletedEmailTopic</source>
        <translation>A volume validation has finished</translation>
    </message>
    <message>
        <source>kCVValidationFailedEmailTopic</source>
        <translation>A volume validation failed</translation>
    </message>
    <message>
        <source>kCVOldPartitionTypeDriverErrorEmailText</source>
        <translation>A disk uses an old partition type</translation>
    </message>
    <message>
        <source>kCVInvalidStatusPartitionDriverErrorEmailText</source>
        <translation>A disk has an invalid status partition</translation>
    </message>
    <message>
        <source>kCVUnsupportedStatusPartitionDriverErrorEmailText</source>
        <translation>A disk has an unsupported status partition</translation>
    </message>
    <message>
        <source>kCVDiskFailedSMART_TestEmailText</source>
        <translation>A disk failed its SMART test</translation>
    </message>
    <message>
        <source>kCVDiskPredictedFailureUsingSMART_EmailText</source>
        <translation>SMART predicts that a disk will fail</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededWarningEmailText</source>
        <translation>An SSD is near the end of its write life</translation>
    </message>
    <message>
        <source>kCV_SSD_WriteLimitExceededErrorEmailText</source>
        <translation>An SSD has exceeded its write life</translation>
    </message>
    <message>
        <source>kCVDiskVerifyCompletedEmailTopic</source>
        <translation>A disk verify has finished</translation>
    </message>
    <message>
        <source>kCVDiskCertifyCompletedEmailTopic</source>
        <translation>A disk certify has finished</translation>
    </message>
    <message>
        <source>kCVDiskCertifyFailedEmailTopic</source>
        <translation>A disk certify failed</translation>
    </message>
    <message>
        <source>kCVDiskVerifyFailedEmailTopic</source>
        <translation>A disk verify failed</translation>
    </message>
    <message>
        <source>kCVExcessHoursOnDiskEmailTopic</source>
        <translation>A disk has run for an excessive number of hours</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarningEmailTitle_AvailableSpare</source>
        <translation>NVMe SSD spare capacity is low</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarningEmailTitle_Temperature</source>
        <translation>NVMe SSD temperature is out of range</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarningEmailTitle_SubsystemReliability</source>
        <translation>NVMe SSD reliability is degraded</translation>
    </message>
    <message>
        <source>kDriverEventCodeCVDiskHangReadEmailTopic</source>
        <translation>A disk stopped responding to a read</translation>
    </message>
    <message>
        <source>kDriverEventCodeCVDiskHangWriteEmailTopic</source>
        <translation>A disk stopped responding to a write</translation>
    </message>
    <message>
        <source>kSendTestEmailToPrimaryServerEmailNotificationEmailText</source>
        <translation>Test e-mail through the primary SMTP server</translation>
    </message>
    <message>
        <source>kSendTestEmailToAlternateServerEmailNotificationEmailText</source>
        <translation>Test e-mail through the alternate SMTP server</translation>
    </message>
    <message>
        <source>kMacRebootedEmailNotificationEmailText</source>
        <translation>The computer has restarted</translation>
    </message>
    <message>
        <source>kHighNetworkTrafficEmailNotificationEmailText</source>
        <translation>Network traffic is high</translation>
    </message>
    <message>
        <source>kHighCPU_LoadEmailNotificationEmailText</source>
        <translation>The processor load is high</translation>
    </message>
    <message>
        <source>kVolumeAlmostFullEmailNotificationEmailText</source>
        <translation>A volume is almost full</translation>
    </message>
    <message>
        <source>kEmailWithPeriodicActivityReportNotificationEmailTopic</source>
        <translation>Periodic activity report</translation>
    </message>
</context>
<!-- disks/SMARTTestChecker: detail messages of SMART events; %1.. as noted -->
<context>
    <name>Corvane</name>
    <message>
        <source>kSSD_FailurePredictedDetailMessageString</source>
        <translation>Uncorrectable errors: %1.</translation>
    </message>
    <message>
        <source>kHDD_FailurePredictedDetailMessageString</source>
        <translation>Reallocated sectors: %1. Reallocation events: %2. Unreliable sectors: %3. Uncorrectable errors: %4.</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarning_AvailableSpare_DialogWindow</source>
        <translation>The spare capacity of the NVMe disk %1 (serial number %2) has fallen below its safe level.</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarning_Temperature_DialogWindow</source>
        <translation>The NVMe disk %1 (serial number %2) is outside its safe temperature range.</translation>
    </message>
    <message>
        <source>kCV_NVMe_CriticalWarning_SubsystemReliability_DialogWindow</source>
        <translation>The reliability of the NVMe disk %1 (serial number %2) is degraded by media or internal errors.</translation>
    </message>
</context>
<!-- checks/ and telemetry/StatisticsCollector: periodic activity report lines (%1 = BSD name,
     %2 = a number) and the statistics upload log lines -->
<context>
    <name>Corvane</name>
    <message>
        <source>kPeriodicActivityReportIOErrors</source>
        <translation>Disk %1 has reported %2 I/O errors.&lt;br&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>kPeriodicActivityReportSMARTTestFailed</source>
        <translation>Disk %1 has failed its SMART test.&lt;br&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>kPeriodicActivityReportPredictedFailure</source>
        <translation>SMART predicts that disk %1 will fail.&lt;br&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>kPeriodicActivityReportMediaExhausted</source>
        <translation>The solid-state media of disk %1 has reached the end of its rated life.&lt;br&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>kPeriodicActivityReportMediaWarning</source>
        <translation>The solid-state media of disk %1 has %2 percent or less of its rated life remaining.&lt;br&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>kCVMonitorSendingStatisticsToServerString</source>
        <translation>Sent the computer usage statistics to the statistics server.</translation>
    </message>
    <message>
        <source>kCVMonitorSendingSMART_DataToServerString</source>
        <translation>Sent the disk statistics and SMART data to the statistics server.</translation>
    </message>
</context>
</TS>
