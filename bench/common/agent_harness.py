"""Runs corvane-monitor for the whole-process benchmarks.

Everything lives in a private root folder under /tmp (CORVANE_ROOT): a private message bus the
agent's control interface and corvanectl meet on, the driver service simulator, and the agent
itself as an ordinary user (as root the agent would behave as the pre-login instance and wait 60
seconds before it starts its work). The versions list is read from the root folder, so nothing
reaches the network. Closing the run stops every process it started, newest first, and removes
the root folder unless asked to keep it.
"""

import os
import plistlib
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

AGENT_PROGRAMS = ("corvane-monitor", "corvanectl", "corvane-daemon-sim", "CorvaneTool", "Corvane-Worker")


class BenchError(Exception):
    """A set-up step failed; the message says which."""


def bin_dir_of(script_path):
    return os.path.dirname(os.path.realpath(script_path))


def percentile(sorted_values, fraction):
    """Nearest-rank percentile of an ascending list (fraction 0.5 = median)."""
    if not sorted_values:
        return None
    rank = max(1, int(-(-fraction * len(sorted_values) // 1)))  # ceil
    return sorted_values[min(rank, len(sorted_values)) - 1]


# ---------------------------------------------------------------------------------------------
# /proc figures of one process

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """utime + stime of the whole process (its live and ended threads) in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def status_fields(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            values[key] = rest.strip()
    return values


def memory_kib(pid):
    """VmRSS and VmHWM in KiB."""
    fields = status_fields(pid)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def thread_figures(pid):
    """Per live thread: (voluntary + non-voluntary context switches, run time in ns)."""
    figures = {}
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            switches = 0
            with open("%s/%s/status" % (task_dir, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split(":")[1])
            with open("%s/%s/schedstat" % (task_dir, tid)) as f:
                runtime_ns = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            continue  # the thread ended meanwhile
        figures[int(tid)] = (switches, runtime_ns)
    return figures


class ProcessSample:
    """One look at a process: CPU ticks, memory, and its threads' switches and run times."""

    def __init__(self, pid):
        self.time = time.monotonic()
        self.ticks = cpu_ticks(pid)
        self.rss_kib, self.hwm_kib = memory_kib(pid)
        self.threads = thread_figures(pid)


def switches_between(before, after):
    """Context switches made between two samples by the threads alive at the second one (a thread
    started in between counts from zero)."""
    total = 0
    for tid, (switches, _) in after.threads.items():
        total += switches - before.threads.get(tid, (0, 0))[0]
    return total


def runtime_ns_between(before, after):
    total = 0
    for tid, (_, runtime) in after.threads.items():
        total += runtime - before.threads.get(tid, (0, 0))[1]
    return total


# ---------------------------------------------------------------------------------------------
# The run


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


class AgentRun:
    def __init__(self, bin_dir, source_dir=None, keep=False, label="bench"):
        self.bin = bin_dir
        self.keep = keep
        for program in AGENT_PROGRAMS:
            if not os.access(os.path.join(bin_dir, program), os.X_OK):
                raise BenchError("%s is not built in %s (build the bench target first)" % (program, bin_dir))
        self.root = tempfile.mkdtemp(prefix="corvane-%s." % label, dir="/tmp")
        os.chmod(self.root, 0o755)
        self._processes = []  # (name, Popen, output file)
        self.user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
        for folder in ("var/log/corvane", "var/lib/corvane", "run/corvane", "home/.config/corvane"):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        # Logs and the runtime folder are shared by every agent and the tools, as installed.
        for folder in ("var/log/corvane", "run/corvane", "home", "home/.config", "home/.config/corvane"):
            os.chmod(os.path.join(self.root, folder), 0o1777)
        self.runtime_dir = os.path.join(self.root, "home/xdg-runtime")
        os.makedirs(self.runtime_dir, mode=0o700)
        if self.user:
            os.chown(self.runtime_dir, self.user.pw_uid, self.user.pw_gid)
        if source_dir:
            key = os.path.join(source_dir, "resources/settings/PasswordScrambling.plist")
            if os.path.exists(key):
                shutil.copyfile(key, os.path.join(self.root, "var/lib/corvane/PasswordScrambling.plist"))
                os.chmod(os.path.join(self.root, "var/lib/corvane/PasswordScrambling.plist"), 0o644)
        self.bus_address = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def path(self, relative):
        return os.path.join(self.root, relative)

    def _start(self, name, argv, env=None, as_user=False, stdout=None):
        output = open(self.path(name + ".out"), "wb") if stdout is None else None
        kwargs = {}
        if as_user and self.user:
            kwargs = dict(user=self.user.pw_uid, group=self.user.pw_gid, extra_groups=[])
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=output if stdout is None else stdout,
                                stderr=output if stdout is None else subprocess.STDOUT, **kwargs)
        self._processes.append((name, proc, output))
        return proc

    def adopt(self, name, proc):
        """Stops a process started elsewhere with the run's own."""
        self._processes.append((name, proc, None))

    def output_of(self, name):
        try:
            with open(self.path(name + ".out"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def base_env(self):
        env = dict(os.environ)
        env.update(CORVANE_ROOT=self.root,
                   # The versions list is read from the root folder (absent), never from the network.
                   CORVANE_VERSIONS_URL="file://%s/var/lib/corvane/CurrentVersions.xml" % self.root)
        if self.bus_address:
            env.update(DBUS_SESSION_BUS_ADDRESS=self.bus_address, CORVANE_BUS="session")
        return env

    def start_bus(self):
        with open(self.path("bus.conf"), "w") as f:
            f.write(BUS_CONFIG.format(root=self.root))
        address_file = self.path("bus.address")
        with open(address_file, "wb") as out:
            self._start("dbus-daemon", ["dbus-daemon", "--config-file=" + self.path("bus.conf"), "--nofork",
                                        "--print-address=1"], stdout=out)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(address_file) as f:
                line = f.readline().strip()
            if line:
                os.chmod(self.path("bus"), 0o777)
                self.bus_address = line
                return
            time.sleep(0.02)
        raise BenchError("the private message bus did not start")

    def start_daemon_sim(self, root=None, scenario=None):
        """Starts the simulator; returns (process, event socket path, driver socket path)."""
        argv = [os.path.join(self.bin, "corvane-daemon-sim"), "--root", root or self.root]
        if scenario:
            argv += ["--scenario", scenario]
        proc = self._start("daemon-sim", argv, env=self.base_env())
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            for line in self.output_of("daemon-sim").splitlines():
                if line.startswith("listening "):
                    fields = dict(part.split("=", 1) for part in line.split()[1:])
                    return proc, fields["events"], fields["driver"]
            if proc.poll() is not None:
                break
            time.sleep(0.02)
        raise BenchError("the daemon simulator did not start: " + self.output_of("daemon-sim").strip())

    def agent_env(self, widgets=False):
        env = self.base_env()
        env.update(HOME=self.path("home"), XDG_CONFIG_HOME=self.path("home/.config"),
                   XDG_RUNTIME_DIR=self.runtime_dir, QT_QPA_PLATFORM="offscreen")
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DISPLAY", None)
        if widgets:
            # A display name makes the agent choose its Qt Widgets presenters; the offscreen
            # platform draws them in memory. No X server listens on this number.
            number = 90
            while os.path.exists("/tmp/.X11-unix/X%d" % number):
                number += 1
            env["DISPLAY"] = ":%d" % number
        return env

    def start_agent(self, arguments=(), widgets=False, name="agent"):
        return self._start(name, [os.path.join(self.bin, "corvane-monitor"), *arguments],
                           env=self.agent_env(widgets), as_user=True)

    def corvanectl(self, *arguments, timeout=30):
        return subprocess.run([os.path.join(self.bin, "corvanectl"), *arguments], env=self.base_env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)

    def wait_until_reachable(self, agent, name="agent", timeout=60):
        """Waits until the agent answers on its control interface."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if agent.poll() is not None:
                raise BenchError("the agent stopped (status %s): %s" % (agent.returncode, self.output_of(name).strip()))
            if self.corvanectl("dialogs", timeout=10).returncode == 0:
                return
            time.sleep(0.1)
        raise BenchError("the agent did not answer on its control interface within %d seconds" % timeout)

    def push_email_settings(self, smtp_port, log_smtp_commands=False):
        settings = {
            "EmailNotificationEnabled": True,
            "SMTP_LoggingEnabled": log_smtp_commands,
            "SendersFullName": "Corvane Bench",
            "SendersEmailAddress": "raid-monitor@bench.invalid",
            "MachinePhysicalLocation": "Bench rack",
            "PrimarySMTPServer": {
                "OutgoingServerName": "127.0.0.1",
                "OutgoingServerPort": smtp_port,
                "OutgoingServerConnectionType": "normal",
                "OutgoingServerAuthenticationMethod": "none",
                "OutgoingServerUsername": "",
            },
            "AddresseesArray": [{"Name": "Storage Admin", "Address": "admin@bench.invalid"}],
            "NotificationSettings": {key: True for key in (
                "DiskAndVolumeErrors", "DiskFails", "RebuildStartStop", "RebuildsFails", "MirrorVolumeMissingDisk",
                "RAID_VolumeMissingDisk", "EmailOnValidationComplete", "EmailOnValidationFailed")},
        }
        path = self.path("email-settings.plist")
        with open(path, "wb") as f:
            plistlib.dump(settings, f)
        result = self.corvanectl("push-email-settings", path)
        if result.returncode != 0:
            raise BenchError("corvanectl push-email-settings failed: " + result.stderr.decode(errors="replace").strip())

    def stop(self, proc, timeout=15):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return proc.returncode

    def close(self):
        while self._processes:
            _, proc, output = self._processes.pop()
            self.stop(proc)
            if output:
                output.close()
        if self.keep:
            print("kept the run's folder %s" % self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
