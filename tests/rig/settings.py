"""Settings files the rig writes for the agent."""
import plistlib

# Driver records that are mailed.
DRIVER_EVENTS = ("DiskAndVolumeErrors", "DiskFails", "RebuildStartStop", "RebuildsFails", "MirrorVolumeMissingDisk",
                 "RAID_VolumeMissingDisk", "EmailOnValidationComplete", "EmailOnValidationFailed")
# Everything the agent can mail about.
EVERY_EVENT = DRIVER_EVENTS + ("NotifyOnFailedSMART_Test", "NotifyOnPredictedDiskFailureUsingSMART",
                               "NotifyOnSSD_WhichExceedsWriteLimit", "MacReboots")

WEEK = 7 * 24 * 3600


def email_settings(smtp_port, smtp_logging=True, events=EVERY_EVENT, weekly_report=False):
    """The e-mail settings as the main application writes them: one plain SMTP server on the
    loopback address without authentication, one addressee. weekly_report: the periodic activity
    report every week from Sunday 00:00, a start in the past, so the first report is due at once."""
    notifications = {key: True for key in events}
    if weekly_report:
        notifications.update(PeriodicActivityReport=True, PeriodicActivityReportPeriod=WEEK,
                             PeriodicActivityReportStartDay=1, PeriodicActivityReportStartTime=0)
    return plistlib.dumps({
        "EmailNotificationEnabled": True,
        "SMTP_LoggingEnabled": smtp_logging,
        "SendersFullName": "Corvane Test",
        "SendersEmailAddress": "raid-monitor@test.invalid",
        "MachinePhysicalLocation": "Test bench",
        "PrimarySMTPServer": {
            "OutgoingServerName": "127.0.0.1",
            "OutgoingServerPort": smtp_port,
            "OutgoingServerConnectionType": "normal",
            "OutgoingServerAuthenticationMethod": "none",
            "OutgoingServerUsername": "",
        },
        "AddresseesArray": [{"Name": "Storage Admin", "Address": "admin@test.invalid"}],
        "NotificationSettings": notifications,
    })


# The statistics services on an address where nothing listens, so uploads fail at once and
# nothing leaves the machine. Only a root-owned file is read.
STATISTICS_SERVICES = plistlib.dumps({"AnalyticsServiceURL": "https://127.0.0.1:9",
                                      "DiskStatisticsServiceURL": "https://127.0.0.1:9"})


def user_preferences(collect_statistics):
    """The user's choice on the anonymous statistics, as the main application stores it."""
    return plistlib.dumps({"CVCollectSystemInfo": 1 if collect_statistics else 0})
