"""A private installed system for the agent in a folder under /tmp (its CORVANE_ROOT).

The package's folders with their owners and modes, root's settings key and statistics services,
the agent's user with its home; on demand a private message bus of the session type that the
agent and corvanectl meet on, a private bus of the system type with Debian's configuration and
the package's policy, a desktop session's bus, the daemon simulator, the local mail server and
the agent, as root or as an ordinary user. The versions list is read from the folder, so nothing
reaches the network. close() stops every process newest first and removes the folder."""
import os
import shutil
import subprocess
import sys
import tempfile

from rig import settings
from rig.layout import lay_out
from rig.mail import MailSink
from rig.processes import Processes
from rig.users import Users
from rig.util import SOURCE, RigError, wait_for

PROGRAMS = ("corvane-monitor", "corvanectl", "corvane-daemon-sim", "CorvaneTool", "Corvane-Worker")

# Any local user may use it: the agent's user and root's corvanectl meet here.
OPEN_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

# A display name makes the agent choose its Qt Widgets windows; the offscreen platform draws them
# in memory. No X server can have this name.
OFFSCREEN_DISPLAY = ":corvane-offscreen"


class World:
    """label names the folder. corvane_group: who stands in for the package's group corvane on the
    log and runtime folders, "agent" (the agent's own group) or "root". agent_owns_support: the
    agent works alone (no monitor) and keeps its statistics in the application support folder,
    which it owns. collect_statistics: the user's choice on the anonymous statistics (None: none
    made). keep: leave the folder for a look afterwards."""

    def __init__(self, label, bin_dir=None, corvane_group="agent", agent_owns_support=False, collect_statistics=None,
                 keep=False):
        self.bin = bin_dir or os.environ.get("CORVANE_BUILD_BIN", "")
        for program in PROGRAMS:
            if not os.access(os.path.join(self.bin, program), os.X_OK):
                raise RigError("%s is not built in %r (CORVANE_BUILD_BIN names the programs' folder)"
                               % (program, self.bin))
        if corvane_group not in ("agent", "root"):
            raise ValueError("corvane_group is agent or root")
        self.keep = keep
        self.users = Users()
        self.root = tempfile.mkdtemp(prefix="corvane-%s." % label, dir="/tmp")
        os.chmod(self.root, 0o755)  # other users reach the buses' sockets in here
        self.processes = Processes(self.root)
        self.agent = None
        self.mail = None
        self.home = self.path("home")
        self.runtime_dir = self.path("home/xdg-runtime")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "CORVANE_BUS")}
        self.env.update({
            "CORVANE_ROOT": self.root,
            # The versions list is read from the folder (absent unless a test writes it).
            "CORVANE_VERSIONS_URL": "file://%s/var/lib/corvane/CurrentVersions.xml" % self.root,
            "QT_QPA_PLATFORM": "offscreen",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            # Only this world's system bus, once started: the machine's monitor stays out of it.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + self.path("system-bus/socket"),
        })
        try:
            self._lay_out(0 if corvane_group == "root" else self.users.agent.pw_gid, agent_owns_support,
                          collect_statistics)
        except BaseException:
            self.close()
            raise

    def _lay_out(self, corvane_gid, agent_owns_support, collect_statistics):
        lay_out(self.root, corvane_gid)
        support = self.path("var/lib/corvane")
        shutil.copyfile(os.path.join(SOURCE, "resources/settings/PasswordScrambling.plist"),
                        os.path.join(support, "PasswordScrambling.plist"))
        os.chmod(os.path.join(support, "PasswordScrambling.plist"), 0o644)
        self.write("var/lib/corvane/StatisticsServices.plist", settings.STATISTICS_SERVICES, 0o644)
        if agent_owns_support:
            self.users.give_to_agent(support)
        os.makedirs(os.path.join(self.home, ".config/corvane"))
        os.makedirs(self.runtime_dir, mode=0o700)
        if collect_statistics is not None:
            self.write("home/.config/corvane/com.corvane.raid.plist", settings.user_preferences(collect_statistics))
        for folder, _, files in os.walk(self.home):
            self.users.give_to_agent(folder)
            for name in files:
                self.users.give_to_agent(os.path.join(folder, name))

    # -- the folder ----------------------------------------------------------------------------
    def path(self, relative):
        return os.path.join(self.root, relative)

    def read(self, relative):
        try:
            with open(self.path(relative), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def write(self, relative, data, mode=None):
        with open(self.path(relative), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        if mode is not None:
            os.chmod(self.path(relative), mode)

    def output_of(self, name):
        return self.processes.output_of(name)

    def log_lines(self):
        return self.read("var/log/corvane/Corvane.log").splitlines()

    def telemetry_lines(self):
        return self.read("var/log/corvane/Telemetry.jsonl").splitlines()

    # -- processes -----------------------------------------------------------------------------
    def spawn(self, name, argv, who="root", env=None, **popen):
        """argv as who (see rig.users), with this world's environment unless env is given; its
        output goes to NAME.out."""
        return self.processes.spawn(name, self.users.command(who, argv), env or self.env, **popen)

    def stop(self, process, timeout=15):
        return self.processes.stop(process, timeout)

    def _start_bus(self, name, argv, who="root", env=None):
        """A dbus-daemon that prints its address; returns the address."""
        address = self.path(name + ".address")
        with open(address, "w") as out:
            self.spawn(name, argv + ["--nofork", "--nopidfile", "--print-address=1"], who, env, stdout=out,
                       stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.getsize(address) > 0, 10, "the message bus " + name)
        with open(address) as f:
            return f.readline().strip()

    def start_session_bus(self):
        """The private bus of the session type the agent and corvanectl use (CORVANE_BUS=session)."""
        os.makedirs(self.path("session-bus"), mode=0o755)
        config = self.path("session-bus/bus.conf")
        self.write("session-bus/bus.conf", OPEN_BUS_CONFIG.format(socket=self.path("session-bus/socket")))
        address = self._start_bus("session-bus", ["dbus-daemon", "--config-file=" + config])
        self.users.give_to_agent(self.path("session-bus/socket"))  # root connects to it anyway
        self.env.update(DBUS_SESSION_BUS_ADDRESS=address, CORVANE_BUS="session")
        return address

    def start_system_bus(self):
        """A private bus of the system type: Debian's system bus configuration with the package's
        policy in place of the machine's."""
        policy = self.path("system-bus/policy")
        os.makedirs(policy, mode=0o755)
        shutil.copy(os.path.join(SOURCE, "packaging/dbus/com.corvane.monitor.conf"), policy)
        config = self.path("system-bus/system.conf")
        with open(config, "w") as f:
            subprocess.run([os.path.join(SOURCE, "tests/common/system-bus-config.sh"), self.path("system-bus/socket"),
                            policy], stdout=f, check=True)
        return self._start_bus("system-bus", ["dbus-daemon", "--config-file=" + config])

    def start_user_session_bus(self, who, folder):
        """A desktop session's bus, run by who, listening in folder; returns its address."""
        return self._start_bus("session-bus-" + who, ["dbus-daemon", "--session",
                                                      "--address=unix:path=%s/bus" % folder], who)

    def start_mail_sink(self, marker=None, store=True):
        """The local mail server, keeping what it receives in mail/ (store) and reporting when each
        message of a marker arrived (see rig.mail.MailSink)."""
        self.mail = MailSink(self.processes, self.path("mail") if store else None, marker)
        return self.mail

    @property
    def smtp_port(self):
        return self.mail.port

    def start_simulator(self, scenario=None, status_state=None, root=None):
        """The RAID daemon simulator playing scenario (the text of its steps), serving root (this
        world by default). Returns (process, event socket, driver socket) once it listens."""
        argv = [os.path.join(self.bin, "corvane-daemon-sim"), "--root", root or self.root]
        if scenario is not None:
            self.write("scenario.txt", scenario)
            argv += ["--scenario", self.path("scenario.txt")]
        if status_state is not None:
            argv += ["--status-state", str(status_state)]
        process = self.spawn("daemon-sim", argv)

        def listening():
            for line in self.output_of("daemon-sim").splitlines():
                if line.startswith("listening "):
                    return dict(part.split("=", 1) for part in line.split()[1:])
            if process.poll() is not None:
                raise RigError("the daemon simulator stopped: " + self.output_of("daemon-sim").strip())
            return None
        sockets = wait_for(listening, 10, "the daemon simulator")
        return process, sockets["events"], sockets["driver"]

    def trigger(self, name="go"):
        """Lets the simulator play the steps after `wait-file name`."""
        open(self.path(name), "w").close()

    # -- the agent -----------------------------------------------------------------------------
    def agent_env(self, widgets=False, bus="session"):
        """widgets: the agent believes a desktop is there. bus: the CORVANE_BUS it serves (None:
        its own choice, a user's agent beside a monitor is its front end)."""
        env = dict(self.env, XDG_RUNTIME_DIR=self.runtime_dir)
        if widgets:
            env["DISPLAY"] = OFFSCREEN_DISPLAY
        if bus:
            env["CORVANE_BUS"] = bus
        else:
            env.pop("CORVANE_BUS", None)
        return env

    def start_agent(self, *arguments, who="agent", widgets=False, bus="session", name="agent", wait=True):
        """corvane-monitor as who (the agent's ordinary user by default, as on a desktop); wait:
        until it answers on its control interface."""
        self.agent = self.spawn(name, [os.path.join(self.bin, "corvane-monitor"), *arguments], who,
                                self.agent_env(widgets, bus))
        if wait:
            self.wait_until_reachable(self.agent, name, system=bus == "system")
        return self.agent

    def wait_until_reachable(self, process, name="agent", system=False, timeout=60):
        arguments = ["--system", "dialogs"] if system else ["dialogs"]
        wait_for(lambda: process.poll() is not None or self.ctl(*arguments, check=False, timeout=10).returncode == 0,
                 timeout, "the control interface of " + name)
        if process.poll() is not None:
            raise RigError("%s stopped at start (status %s):\n%s" % (name, process.returncode, self.output_of(name)))

    def stop_agent(self, timeout=30):
        """SIGTERM, as the service manager stops it; returns the exit status."""
        self.agent.terminate()
        return self.agent.wait(timeout)

    def write_restart_marker(self):
        """The marker the agent leaves after its first start since the computer started."""
        self.write("run/corvane/restart-marker", b"\0\0\0\0", 0o666)

    def install_email_settings_file(self, weekly_report=False):
        """The settings file the main application writes as root; only a root-owned one is read.
        No password in it: readable by the agent's user."""
        self.write("var/lib/corvane/EmailPreferences.plist",
                   settings.email_settings(self.smtp_port, weekly_report=weekly_report), 0o644)

    def push_email_settings(self, smtp_logging=True, events=settings.EVERY_EVENT):
        """The settings for the local mail server, handed to the running agent."""
        self.write("email-settings.plist", settings.email_settings(self.smtp_port, smtp_logging, events))
        self.ctl("push-email-settings", self.path("email-settings.plist"))

    # -- corvanectl ----------------------------------------------------------------------------
    def ctl(self, *arguments, who="root", env=None, check=True, timeout=60):
        result = subprocess.run(self.users.command(who, [os.path.join(self.bin, "corvanectl"), *arguments]),
                                env=env or self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise RigError("%s: corvanectl %s failed (%d): %s%s" % (who, " ".join(arguments), result.returncode,
                                                                     result.stdout, result.stderr))
        return result

    # -- the end -------------------------------------------------------------------------------
    def diagnostics(self):
        """The last lines of every process's output and of the shared log."""
        parts = ["--- %s\n%s" % (name, self.output_of(name)[-4000:]) for name in self.processes.names]
        parts.append("--- Corvane.log\n%s" % self.read("var/log/corvane/Corvane.log")[-4000:])
        return "\n".join(parts)

    def close(self):
        self.processes.close()
        if self.keep:
            print("kept the run's folder %s" % self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
