#!/usr/bin/env python3
"""The monitor as root on a private system bus that runs Debian's system bus configuration with
the package's policy, and ordinary users beside it: every local user reads the monitor's status,
disks and dialogs; only root and the admin group (sudo) press its buttons; the state is published
with change signals."""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import grp
import json
import re

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agent_rig import BIN, SOURCE, wait_for  # noqa: E402

OUT_OF_SYNC = 'code=40 volume="Projects Mirror" volbsd=disk5 volid=0x5EED0005 dialog=1 state=2'


class SystemWorld:
    """A folder laid out with the package's owners and modes, a system bus, the daemon simulator
    and the monitor as root."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="corvane-roles.")
        os.chmod(self.root, 0o755)  # other users reach the bus socket in here
        # The package's folders (packaging/corvane.tmpfiles), owned by root; the log and runtime
        # folders' group is root here: the test users are not in the corvane group either way.
        for folder, mode in (("var/lib/corvane", 0o755), ("var/lib/corvane/defaults", 0o755),
                             ("var/log/corvane", 0o3775), ("run/corvane", 0o3775),
                             ("run/corvane/com.corvane.daemon", 0o755), ("bus", 0o755), ("policy", 0o755)):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
            os.chmod(os.path.join(self.root, folder), mode)
        shutil.copy(os.path.join(SOURCE, "resources/settings/PasswordScrambling.plist"),
                    os.path.join(self.root, "var/lib/corvane/PasswordScrambling.plist"))
        shutil.copy(os.path.join(SOURCE, "packaging/dbus/com.corvane.monitor.conf"), os.path.join(self.root, "policy"))
        self.processes = []
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY",
                                                                       "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update({"CORVANE_ROOT": self.root, "QT_QPA_PLATFORM": "offscreen",
                         "CORVANE_VERSIONS_URL": "file://%s/var/lib/corvane/CurrentVersions.xml" % self.root})
        try:
            self._start_system_bus()
        except BaseException:
            self.close()
            raise

    def path(self, relative):
        return os.path.join(self.root, relative)

    def read(self, relative):
        try:
            with open(self.path(relative), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _spawn(self, args, output, env=None):
        out = open(self.path(output), "ab")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env or self.env)
        out.close()
        self.processes.append(process)
        return process

    def _start_system_bus(self):
        config = self.path("bus/system.conf")
        with open(config, "w") as f:
            subprocess.run([os.path.join(SOURCE, "tests/common/system-bus-config.sh"), self.path("bus/socket"),
                            self.path("policy")], stdout=f, check=True)
        address = self.path("bus/address")
        with open(address, "w") as f:
            process = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                        "--print-address=1"], stdout=f, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_for(lambda: os.path.getsize(address) > 0, 10, "the system bus")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + self.path("bus/socket")

    def start_simulator(self, scenario):
        with open(self.path("scenario.txt"), "w") as f:
            f.write(scenario)
        self._spawn([os.path.join(BIN, "corvane-daemon-sim"), "--root", self.root, "--scenario",
                     self.path("scenario.txt"), "--status-state", "1"], "daemon-sim.log")

    def start_monitor(self):
        env = dict(self.env, CORVANE_BUS="system")
        self.monitor = self._spawn([os.path.join(BIN, "corvane-monitor"), "--simulate-disks",
                                    os.path.join(SOURCE, "resources/simulation")], "monitor.out", env)
        wait_for(lambda: self.monitor.poll() is not None or "Status display" in self.ctl("root", "--system", "status", check=False).stdout,
                 30, "the monitor on the system bus")
        if self.monitor.poll() is not None:
            raise AssertionError("the monitor stopped at start:\n" + self.read("monitor.out"))

    def as_user(self, who, command):
        """root, user (nobody, in no admin group) or admin (nobody with the sudo group)."""
        if who == "root":
            return command
        identity = ["--reuid=nobody", "--regid=nogroup"]
        identity += ["--groups=%d" % grp.getgrnam("sudo").gr_gid] if who == "admin" else ["--clear-groups"]
        return ["setpriv"] + identity + ["--"] + command

    def ctl(self, who, *arguments, check=True):
        env = dict(self.env, HOME="/nonexistent")
        result = subprocess.run(self.as_user(who, [os.path.join(BIN, "corvanectl")] + list(arguments)), env=env,
                                capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise AssertionError("%s: corvanectl %s failed (%d): %s%s" % (who, " ".join(arguments), result.returncode,
                                                                           result.stdout, result.stderr))
        return result

    def start_session(self, who):
        """A desktop session of the test user: its own session bus, a recording notification
        service and the agent, which finds the monitor and becomes its front end."""
        user = pwd.getpwnam("nobody")
        home = self.path("home-" + who)
        os.makedirs(home)
        os.chown(home, user.pw_uid, user.pw_gid)
        os.chmod(home, 0o700)
        self.session_home = home
        address = os.path.join(home, "bus.address")
        with open(address, "w") as f:
            os.chown(address, user.pw_uid, user.pw_gid)
        with open(address, "w") as f:
            bus = subprocess.Popen(self.as_user(who, ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                      "--address=unix:path=%s/bus" % home, "--print-address=1"]),
                                   stdout=f, stderr=subprocess.DEVNULL, env=self.env)
        self.processes.append(bus)
        wait_for(lambda: os.path.getsize(address) > 0, 10, "the session bus")
        self.session_env = dict(self.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                                DBUS_SESSION_BUS_ADDRESS="unix:path=%s/bus" % home)
        self.notifications_file = os.path.join(home, "notifications.jsonl")
        recorder = subprocess.Popen(self.as_user(who, [os.path.join(BIN, "notifications_recorder"),
                                                       self.notifications_file]),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.session_env)
        self.processes.append(recorder)
        self.assertion(recorder.stdout.readline() == b"ready\n", "the notification service did not start")
        self.recorder = recorder
        out = open(self.path("front-end.out"), "ab")
        self.front_end = subprocess.Popen(self.as_user(who, [os.path.join(BIN, "corvane-monitor")]),
                                          stdout=out, stderr=subprocess.STDOUT, env=self.session_env)
        out.close()
        self.processes.append(self.front_end)
        wait_for(lambda: self.front_end.poll() is not None
                 or "Status display" in self.session_ctl(who, "status", check=False).stdout, 30, "the front end")
        self.assertion(self.front_end.poll() is None, "the front end stopped: " + self.read("front-end.out"))

    @staticmethod
    def assertion(condition, message):
        if not condition:
            raise AssertionError(message)

    def session_ctl(self, who, *arguments, check=True):
        result = subprocess.run(self.as_user(who, [os.path.join(BIN, "corvanectl"), "--session"] + list(arguments)),
                                env=self.session_env, capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise AssertionError("%s: corvanectl --session %s failed (%d): %s%s"
                                 % (who, " ".join(arguments), result.returncode, result.stdout, result.stderr))
        return result

    def notifications(self):
        try:
            with open(self.notifications_file) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def diagnostics(self):
        return "\n".join("--- %s\n%s" % (name, self.read(name)[-4000:])
                         for name in ("monitor.out", "front-end.out", "daemon-sim.log", "var/log/corvane/Corvane.log"))


@unittest.skipUnless(os.getuid() == 0, "the monitor runs as root, the users through setpriv")
class MonitorAndUsers(unittest.TestCase):
    def setUp(self):
        try:
            pwd.getpwnam("nobody")
            grp.getgrnam("sudo")
        except KeyError:
            self.skipTest("needs the user nobody and the group sudo")
        self.world = SystemWorld()

    def tearDown(self):
        result = getattr(self._outcome, "result", None)
        if result is not None and any(test is self for test, _ in result.failures + result.errors):
            print(self.world.diagnostics(), file=sys.stderr)
        self.world.close()

    def test_users_read_the_monitor_an_admins_front_end_answers_its_dialogs(self):
        world = self.world
        world.start_simulator("wait-client\nwait-file go\n" + OUT_OF_SYNC + "\n")
        world.start_monitor()

        # A user's corvanectl finds the monitor by itself and shows root's SMART verdicts.
        status = wait_for(lambda: (lambda r: r.stdout if "SMART FAILED" in r.stdout else None)(world.ctl("user", "status", check=False)),
                          40, "the failing disk's verdict")
        self.assertIn("Status display: 3 (error)", status)
        self.assertRegex(status, r"sdb .*\n\s+SMART FAILED")
        self.assertRegex(status, r"sda .*\n\s+SMART PASSED")

        # Root's instruments work on the system bus.
        for command in (["status"], ["dialogs"], ["update"]):
            result = world.ctl("root", "--system", *command, check=False)
            self.assertNotIn("refused", result.stderr, command)
            if command == ["status"]:
                self.assertIn("Status display", result.stdout)  # the exit status carries the disks' health
            else:
                self.assertIn(result.returncode, (0, 4) if command == ["update"] else (0,), result.stderr)

        # An administrator's desktop session: the agent there is the monitor's front end, its
        # tray in the monitor's error state.
        world.start_session("admin")
        self.assertIn("front end", world.read("front-end.out"))
        status = wait_for(lambda: (lambda out: out if "Status display: 3 (error)" in out else None)(
            world.session_ctl("admin", "status", check=False).stdout), 20, "the front end's tray in the error state")
        self.assertRegex(status, r"sdb .*\n\s+SMART FAILED")
        # The front end takes no control call: it says where they go.
        control = world.session_ctl("admin", "read-driver-preferences", check=False)
        self.assertNotEqual(0, control.returncode)
        self.assertIn("front end of the monitor", control.stderr)

        # A user watching the bus sees the dialog queue change, without asking.
        watcher = subprocess.Popen(world.as_user("user", ["gdbus", "monitor", "--system", "--dest", "com.corvane.monitor"]),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env=dict(world.env, HOME="/nonexistent"), text=True)
        world.processes.append(watcher)

        # Each dialog of the monitor appears in the session (the monitor shows dialogs once its
        # start-up before login is over) and a press there answers the monitor.
        open(world.path("go"), "w").close()
        shown = []

        def session_screen():
            out = world.session_ctl("admin", "dialogs").stdout
            return out.split("Pending dialogs:")[0] if "Dialog on screen" in out else None
        for _ in range(6):
            screen = wait_for(session_screen, 90, "a dialog in the session")
            shown.append(re.search(r"Title:  (.*)", screen).group(1))
            self.assertIn(shown[-1], world.ctl("user", "dialogs").stdout)
            if "Projects Mirror" in screen:
                break
            world.session_ctl("admin", "press", "1")
            wait_for(lambda: session_screen() != screen, 20, "the next dialog in the session")
        self.assertIn("Projects Mirror", screen)

        # A user outside the admin group reads the dialog but may not press: the bus refuses and
        # says who may.
        listing = world.ctl("user", "dialogs").stdout
        refused = world.ctl("user", "press", "1", check=False)
        self.assertEqual(4, refused.returncode, refused.stdout + refused.stderr)
        self.assertIn("only root, the agent's own user and the admin group", refused.stderr)
        self.assertEqual(listing, world.ctl("user", "dialogs").stdout)

        # The administrator presses Rebuild in the session; it reaches the driver.
        world.session_ctl("admin", "press", "1")
        wait_for(lambda: "rebuild volume=" in world.read("daemon-sim.log"), 20, "the rebuild command at the simulator")
        wait_for(lambda: "Projects Mirror" not in world.ctl("user", "dialogs").stdout, 20, "the dialog to close")

        # One desktop notification per dialog: its title and message, clickable.
        notes = wait_for(lambda: len(world.notifications()) >= len(shown) and world.notifications(), 10,
                         "the notifications")
        self.assertEqual(shown, [n["summary"] for n in notes])
        self.assertTrue(all(n["body"] and n["actions"][:1] == ["default"] for n in notes), notes)
        self.assertIn("Projects Mirror", notes[-1]["body"])

        watcher.send_signal(signal.SIGTERM)
        seen = watcher.communicate(timeout=10)[0]
        self.assertIn("com.corvane.monitor.Diagnostics.dialogsChanged", seen)
        self.assertIn("Projects Mirror", seen)

if __name__ == "__main__":
    unittest.main(verbosity=2)
