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
        <translation>usage: CorvaneTool [--process-name NAME] -log TEXT | -emaillog TEXT</translation>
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
  --help               show this help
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
        <translation>Started the SMART check of %1. %2</translation>
    </message>
    <message>
        <source>kCVMonitorSkippingSMART_TestString</source>
        <translation>Skipped the SMART check of %1. %2</translation>
    </message>
    <message>
        <source>kCVMonitorFinishedSMART_TestNoErrorString</source>
        <translation>Finished the SMART check of %1: no problems found. %2</translation>
    </message>
    <message>
        <source>kCVMonitorFinishedSMART_TestWithErrorString</source>
        <translation>Finished the SMART check of %1 with errors. %2</translation>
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
</TS>
