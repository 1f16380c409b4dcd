#!/usr/bin/env python3
"""The monitor as root on a private system bus that runs Debian's system bus configuration with
the package's policy, and ordinary users beside it: every local user reads the monitor's status,
disks and dialogs; only root and the admin group (sudo) press its buttons; the state is published
with change signals."""
import grp
import json
import os
import pwd
import re
import signal
import subprocess
import unittest

from rig.testcase import WorldTestCase
from rig.util import SOURCE, RigError, wait_for

OUT_OF_SYNC = 'code=40 volume="Projects Mirror" volbsd=disk5 volid=0x5EED0005 dialog=1 state=2'


class Desktop:
    """A desktop session of a test user beside the monitor: its own session bus, a recording
    notification service and the agent, which finds the monitor and becomes its front end."""

    def __init__(self, world, who):
        self.world = world
        self.who = who
        home = world.path("home-" + who)
        os.makedirs(home)
        world.users.give_to_agent(home)
        os.chmod(home, 0o700)
        address = world.start_user_session_bus(who, home)
        self.env = dict(world.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        DBUS_SESSION_BUS_ADDRESS=address)
        self.notifications_file = os.path.join(home, "notifications.jsonl")
        recorder = world.spawn("notifications", [os.path.join(world.bin, "notifications_recorder"),
                                                 self.notifications_file], who, self.env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if recorder.stdout.readline() != b"ready\n":
            raise RigError("the notification service did not start")
        self.front_end = world.spawn("front-end", [os.path.join(world.bin, "corvane-monitor")], who, self.env)
        wait_for(lambda: self.front_end.poll() is not None
                 or "Status display" in self.ctl("status", check=False).stdout, 30, "the front end")
        if self.front_end.poll() is not None:
            raise RigError("the front end stopped: " + world.output_of("front-end"))

    def ctl(self, *arguments, check=True):
        return self.world.ctl("--session", *arguments, who=self.who, env=self.env, check=check)

    def notifications(self):
        try:
            with open(self.notifications_file) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []


@unittest.skipUnless(os.getuid() == 0, "the monitor runs as root, the users through setpriv")
class MonitorAndUsers(WorldTestCase):
    def setUp(self):
        try:
            pwd.getpwnam("nobody")
            grp.getgrnam("sudo")
        except KeyError:
            self.skipTest("needs the user nobody and the group sudo")
        # The package's folders with root in place of the group corvane: the test users are not
        # in that group either way.
        self.world = self.make_world("roles", corvane_group="root")
        self.world.start_system_bus()

    def test_users_read_the_monitor_an_admins_front_end_answers_its_dialogs(self):
        world = self.world
        world.start_simulator("wait-client\nwait-file go\n" + OUT_OF_SYNC + "\n")
        world.start_agent("--simulate-disks", os.path.join(SOURCE, "resources/simulation"), who="root", bus="system",
                          name="monitor")

        # A user's corvanectl finds the monitor by itself and shows root's SMART verdicts.
        status = wait_for(lambda: (lambda r: r.stdout if "SMART FAILED" in r.stdout else None)(
            world.ctl("status", who="user", check=False)), 40, "the failing disk's verdict")
        self.assertIn("Status display: 3 (error)", status)
        self.assertRegex(status, r"sdb .*\n\s+SMART FAILED")
        self.assertRegex(status, r"sda .*\n\s+SMART PASSED")

        # Root's instruments work on the system bus.
        for command in (["status"], ["dialogs"], ["update"]):
            result = world.ctl("--system", *command, check=False)
            self.assertNotIn("refused", result.stderr, command)
            if command == ["status"]:
                self.assertIn("Status display", result.stdout)  # the exit status carries the disks' health
            else:
                self.assertIn(result.returncode, (0, 4) if command == ["update"] else (0,), result.stderr)

        # An administrator's desktop session: the agent there is the monitor's front end, its
        # tray in the monitor's error state.
        desktop = Desktop(world, "admin")
        self.assertIn("front end", world.output_of("front-end"))
        status = wait_for(lambda: (lambda out: out if "Status display: 3 (error)" in out else None)(
            desktop.ctl("status", check=False).stdout), 20, "the front end's tray in the error state")
        self.assertRegex(status, r"sdb .*\n\s+SMART FAILED")
        # The front end takes no control call: it says where they go.
        control = desktop.ctl("read-driver-preferences", check=False)
        self.assertNotEqual(0, control.returncode)
        self.assertIn("front end of the monitor", control.stderr)

        # A user watching the bus sees the dialog queue change, without asking.
        watcher = world.spawn("watcher", ["gdbus", "monitor", "--system", "--dest", "com.corvane.monitor"], "user",
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        # Each dialog of the monitor appears in the session (the monitor shows dialogs once its
        # start-up before login is over) and a press there answers the monitor.
        world.trigger()
        shown = []

        def session_screen():
            out = desktop.ctl("dialogs").stdout
            return out.split("Pending dialogs:")[0] if "Dialog on screen" in out else None
        for _ in range(6):
            screen = wait_for(session_screen, 90, "a dialog in the session")
            shown.append(re.search(r"Title:  (.*)", screen).group(1))
            self.assertIn(shown[-1], world.ctl("dialogs", who="user").stdout)
            if "Projects Mirror" in screen:
                break
            desktop.ctl("press", "1")
            wait_for(lambda: session_screen() != screen, 20, "the next dialog in the session")
        self.assertIn("Projects Mirror", screen)

        # A user outside the admin group reads the dialog but may not press: the bus refuses and
        # says who may.
        listing = world.ctl("dialogs", who="user").stdout
        refused = world.ctl("press", "1", who="user", check=False)
        self.assertEqual(4, refused.returncode, refused.stdout + refused.stderr)
        self.assertIn("only root, the agent's own user and the admin group", refused.stderr)
        self.assertEqual(listing, world.ctl("dialogs", who="user").stdout)

        # The administrator presses Rebuild in the session; it reaches the driver.
        desktop.ctl("press", "1")
        wait_for(lambda: "rebuild volume=" in world.output_of("daemon-sim"), 20, "the rebuild command at the simulator")
        wait_for(lambda: "Projects Mirror" not in world.ctl("dialogs", who="user").stdout, 20, "the dialog to close")

        # One desktop notification per dialog: its title and message, clickable.
        notes = wait_for(lambda: len(desktop.notifications()) >= len(shown) and desktop.notifications(), 10,
                         "the notifications")
        self.assertEqual(shown, [n["summary"] for n in notes])
        self.assertTrue(all(n["body"] and n["actions"][:1] == ["default"] for n in notes), notes)
        self.assertIn("Projects Mirror", notes[-1]["body"])

        # The monitor decides on statistics uploads by the user at the console (nobody in a
        # container), where before it counted as a login window that never sends.
        decision = wait_for(lambda: re.search(r"Statistics are (not )?sent: [^\n]*",
                                              world.read("var/log/corvane/Corvane.log")), 30,
                            "the monitor's statistics decision")
        self.assertIn("console", decision.group(0))

        watcher.send_signal(signal.SIGTERM)
        seen = watcher.communicate(timeout=10)[0]
        self.assertIn("com.corvane.monitor.Diagnostics.dialogsChanged", seen)
        self.assertIn("Projects Mirror", seen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
