"""A private world for the agent as a real process: a root folder, a message bus, a mail server
that stores what it receives, the RAID daemon simulator and corvane-monitor itself, driven with
corvanectl the way the main application drives it."""
import email
import email.header
import email.policy
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

BIN = os.environ.get("CORVANE_BUILD_BIN", "")
SOURCE = os.environ.get("CORVANE_SOURCE_DIR", "")

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={root}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

EMAIL_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>EmailNotificationEnabled</key><true/>
  <key>SMTP_LoggingEnabled</key><true/>
  <key>SendersFullName</key><string>Corvane Test</string>
  <key>SendersEmailAddress</key><string>raid-monitor@test.invalid</string>
  <key>MachinePhysicalLocation</key><string>Test bench</string>
  <key>PrimarySMTPServer</key>
  <dict>
    <key>OutgoingServerName</key><string>127.0.0.1</string>
    <key>OutgoingServerPort</key><integer>{port}</integer>
    <key>OutgoingServerConnectionType</key><string>normal</string>
    <key>OutgoingServerAuthenticationMethod</key><string>none</string>
    <key>OutgoingServerUsername</key><string></string>
  </dict>
  <key>AddresseesArray</key>
  <array><dict><key>Name</key><string>Storage Admin</string><key>Address</key><string>admin@test.invalid</string></dict></array>
  <key>NotificationSettings</key>
  <dict>
    <key>DiskAndVolumeErrors</key><true/>
    <key>DiskFails</key><true/>
    <key>NotifyOnFailedSMART_Test</key><true/>
    <key>NotifyOnPredictedDiskFailureUsingSMART</key><true/>
    <key>NotifyOnSSD_WhichExceedsWriteLimit</key><true/>
    <key>RebuildStartStop</key><true/>
    <key>RebuildsFails</key><true/>
    <key>MirrorVolumeMissingDisk</key><true/>
    <key>RAID_VolumeMissingDisk</key><true/>
    <key>EmailOnValidationComplete</key><true/>
    <key>EmailOnValidationFailed</key><true/>
    <key>MacReboots</key><true/>
  </dict>
</dict>
</plist>
"""

# The statistics services on an address where nothing listens, so uploads fail at once and
# nothing leaves the machine. Only a root-owned file is read.
STATISTICS_SERVICES = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>AnalyticsServiceURL</key><string>https://127.0.0.1:9</string>
  <key>DiskStatisticsServiceURL</key><string>https://127.0.0.1:9</string>
</dict></plist>
"""

USER_PREFERENCES = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CVCollectSystemInfo</key><integer>1</integer></dict></plist>
"""


def wait_for(predicate, timeout=30.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.05)


def decoded_subject(message):
    return str(email.header.make_header(email.header.decode_header(message["Subject"] or "")))


class Rig:
    """Everything of one agent run; close() stops what it started and removes the folder."""

    def __init__(self):
        if not BIN or not SOURCE:
            raise RuntimeError("CORVANE_BUILD_BIN and CORVANE_SOURCE_DIR must be set")
        self.root = tempfile.mkdtemp(prefix="corvane-e2e.")
        os.chmod(self.root, 0o755)
        for folder in ("var/log/corvane", "var/lib/corvane", "run/corvane", "home/.config/corvane", "mail"):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        shutil.copy(os.path.join(SOURCE, "resources/settings/PasswordScrambling.plist"),
                    os.path.join(self.root, "var/lib/corvane/PasswordScrambling.plist"))
        with open(os.path.join(self.root, "var/lib/corvane/StatisticsServices.plist"), "w") as f:
            f.write(STATISTICS_SERVICES)
        with open(os.path.join(self.root, "home/.config/corvane/com.corvane.raid.plist"), "w") as f:
            f.write(USER_PREFERENCES)
        # The agent runs as an ordinary user, as on a desktop. The shared log and runtime folders
        # are laid out as the package makes them (root, group corvane, 3775), the agent's own
        # group standing in for corvane so that the test leaves the machine's groups alone; it
        # works alone here (no monitor), so it owns the application support folder and keeps
        # the statistics there, and it owns its home.
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for folder in ("var/log/corvane", "run/corvane"):
                os.chown(os.path.join(self.root, folder), 0, nobody.pw_gid)
            os.chown(os.path.join(self.root, "var/lib/corvane"), nobody.pw_uid, nobody.pw_gid)
            for dirpath, dirnames, filenames in os.walk(os.path.join(self.root, "home")):
                os.chown(dirpath, nobody.pw_uid, nobody.pw_gid)
                for name in filenames:
                    os.chown(os.path.join(dirpath, name), nobody.pw_uid, nobody.pw_gid)
        for folder in ("var/log/corvane", "run/corvane"):
            os.chmod(os.path.join(self.root, folder), 0o3775)
        self.env = dict(os.environ)
        self.env.update({
            "CORVANE_ROOT": self.root,
            "CORVANE_BUS": "session",
            "CORVANE_VERSIONS_URL": "file://%s/var/lib/corvane/CurrentVersions.xml" % self.root,
            "QT_QPA_PLATFORM": "offscreen",
            "HOME": os.path.join(self.root, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "home/.config"),
        })
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.processes = []
        self.agent = None
        self.smtp_port = None
        try:
            self._start_bus()
            self._start_mail_server()
        except BaseException:
            self.close()
            raise

    # -- peers ---------------------------------------------------------------------------------
    def _spawn(self, args, output, **kwargs):
        out = open(os.path.join(self.root, output), "ab")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=self.env, **kwargs)
        out.close()
        self.processes.append(process)
        return process

    def _start_bus(self):
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(root=self.root))
        address_file = os.path.join(self.root, "bus.address")
        with open(address_file, "w") as address:
            process = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                       stdout=address, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_for(lambda: os.path.getsize(address_file) > 0, 10, "the message bus")
        os.chmod(os.path.join(self.root, "bus"), 0o777)
        with open(address_file) as f:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f.readline().strip()

    def _start_mail_server(self):
        # Debian's python carries aiosmtpd (scripts/setup installs it).
        self._spawn(["/usr/bin/python3", os.path.join(SOURCE, "scripts/demo-smtp-sink.py"), "--store",
                     os.path.join(self.root, "mail")], "smtp.out")

        def port():
            with open(os.path.join(self.root, "smtp.out")) as f:
                for line in f:
                    if line.startswith("PORT "):
                        return int(line.split()[1])
            return None
        self.smtp_port = wait_for(port, 20, "the mail server")

    def start_simulator(self, scenario, status_state=1):
        path = os.path.join(self.root, "scenario.txt")
        with open(path, "w") as f:
            f.write(scenario)
        self._spawn([os.path.join(BIN, "corvane-daemon-sim"), "--root", self.root, "--scenario", path,
                     "--status-state", str(status_state)], "daemon-sim.log")

    def start_agent(self, *arguments, widgets=False):
        """widgets: the agent believes a desktop is there (DISPLAY set) and uses its Qt Widgets
        windows, drawn on the offscreen platform."""
        if widgets:
            self.env["DISPLAY"] = ":corvane-e2e"
        else:
            self.env.pop("DISPLAY", None)
        command = [os.path.join(BIN, "corvane-monitor")] + list(arguments)
        if os.getuid() == 0:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
        self.agent = self._spawn(command, "agent.out")
        wait_for(lambda: self.agent.poll() is not None or self.ctl("read-driver-preferences", check=False).returncode == 0,
                 30, "the agent's control interface")
        if self.agent.poll() is not None:
            raise AssertionError("the agent stopped at start:\n" + self.read("agent.out"))
        return self.agent

    def stop_agent(self, timeout=30):
        """SIGTERM, as the service manager stops it; returns the exit status."""
        self.agent.send_signal(signal.SIGTERM)
        return self.agent.wait(timeout)

    def write_restart_marker(self):
        """The marker the agent leaves after its first start since the computer started."""
        with open(self.path("run/corvane/restart-marker"), "wb") as f:
            f.write(b"\0\0\0\0")
        os.chmod(self.path("run/corvane/restart-marker"), 0o666)

    def install_email_settings_file(self, weekly_report=False):
        """The settings file the main application writes as root; only a root-owned one is read.
        weekly_report: the periodic activity report every week from Sunday 00:00, a start in the
        past, so the first report is due at once."""
        path = self.path("var/lib/corvane/EmailPreferences.plist")
        settings = EMAIL_SETTINGS.format(port=self.smtp_port)
        if weekly_report:
            settings = settings.replace("    <key>MacReboots</key><true/>\n", "    <key>MacReboots</key><true/>\n"
                                        "    <key>PeriodicActivityReport</key><true/>\n"
                                        "    <key>PeriodicActivityReportPeriod</key><integer>604800</integer>\n"
                                        "    <key>PeriodicActivityReportStartDay</key><integer>1</integer>\n"
                                        "    <key>PeriodicActivityReportStartTime</key><integer>0</integer>\n")
        with open(path, "w") as f:
            f.write(settings)
        os.chmod(path, 0o644)  # no password in it; the agent runs as an ordinary user

    def trigger(self, name="go"):
        """Lets the simulator play the steps after `wait-file name`."""
        open(os.path.join(self.root, name), "w").close()

    # -- corvanectl ----------------------------------------------------------------------------
    def ctl(self, *arguments, check=True, timeout=60):
        result = subprocess.run([os.path.join(BIN, "corvanectl")] + list(arguments), env=self.env,
                                capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("corvanectl %s failed (%d): %s%s" % (" ".join(arguments), result.returncode,
                                                                       result.stdout, result.stderr))
        return result

    def push_email_settings(self):
        path = os.path.join(self.root, "email-settings.plist")
        with open(path, "w") as f:
            f.write(EMAIL_SETTINGS.format(port=self.smtp_port))
        self.ctl("push-email-settings", path)

    # -- what the agent left -------------------------------------------------------------------
    def path(self, relative):
        return os.path.join(self.root, relative)

    def read(self, relative):
        try:
            with open(self.path(relative), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def mails(self):
        folder = self.path("mail")
        messages = []
        for name in sorted(n for n in os.listdir(folder) if n.endswith(".eml")):
            with open(os.path.join(folder, name), "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            message.path = os.path.join(folder, name)
            messages.append(message)
        return messages

    def wait_for_mails(self, count, timeout=30):
        return wait_for(lambda: len(self.mails()) >= count and self.mails(), timeout, "%d e-mails" % count)

    def log_lines(self):
        return self.read("var/log/corvane/Corvane.log").splitlines()

    def telemetry_lines(self):
        return self.read("var/log/corvane/Telemetry.jsonl").splitlines()

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if os.environ.get("CORVANE_E2E_KEEP"):
            print("kept", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def diagnostics(self):
        """What to print when a test fails."""
        parts = []
        for name in ("agent.out", "daemon-sim.log", "var/log/corvane/Corvane.log"):
            parts.append("--- %s\n%s" % (name, self.read(name)[-4000:]))
        return "\n".join(parts)
