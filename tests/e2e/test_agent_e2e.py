#!/usr/bin/env python3
"""The agent as a real process, end to end: driver events from the daemon simulator to the mail
server, the log, the telemetry spool and the dialogs; SMART checks on simulated disks; the restart
notice and the periodic report; an orderly stop."""
import hashlib
import json
import os
import re
import time
import unittest

from rig.mail import decoded_subject
from rig.testcase import WorldTestCase
from rig.util import SOURCE, wait_for

READ_ERROR = ('code=30 disk=disk2 label="Archive A" diskid=0xC0FFEE02 volume="Archive" volbsd=disk4 '
              'volid=0x5EED0004 count=3 dialog=1 state=2')
MIRROR_MISSING = 'code=20 volume="Projects Mirror" volbsd=disk5 volid=0x5EED0005 dialog=1 state=2'
RESTART_SUBJECT = "The computer has restarted"
REBUILD_DONE = 'code=43 volume="Projects Mirror" volbsd=disk5 volid=0x5EED0005 dialog=0 state=1'


class AgentTestCase(WorldTestCase):
    def setUp(self):
        # The agent works alone here (no monitor): it owns the application support folder and
        # keeps the statistics there.
        self.rig = self.make_world("e2e", agent_owns_support=True, collect_statistics=True)
        self.rig.start_session_bus()
        self.rig.start_mail_sink()


class DriverEventRoad(AgentTestCase):
    def test_event_reaches_mail_log_telemetry_and_dialog_and_a_duplicate_is_not_mailed_again(self):
        rig = self.rig
        rig.start_simulator("\n".join([
            "wait-client",
            'disk disk2 0x00000000C0FFEE02 "Archive A"',
            "wait-file go",
            READ_ERROR,
            "pause 400",
            READ_ERROR,  # the same error while its dialog is on screen
            "pause 400",
            MIRROR_MISSING,
            REBUILD_DONE,
        ]) + "\n")
        rig.write_restart_marker()  # not the first start: no restart notice
        rig.start_agent()
        if os.getuid() == 0:
            # The agent (here as nobody) holds the SMTP password: it is not dumpable, so the kernel
            # gives its /proc entries to root and other processes of its user cannot read them.
            self.assertEqual(0, os.stat("/proc/%d/environ" % rig.agent.pid).st_uid)
        rig.push_email_settings()
        rig.trigger()

        rig.mail.wait_for_messages(3)
        time.sleep(1.0)  # a mail for the duplicate would have arrived by now
        mails = rig.mail.messages()
        subjects = [decoded_subject(m) for m in mails]
        self.assertEqual(3, len(mails), subjects)
        self.assertIn("A disk read error occurred", subjects[0])
        self.assertIn("A mirror volume is missing a disk", subjects[1])

        read_error = mails[0]
        self.assertEqual("admin@test.invalid", read_error["To"].addresses[0].addr_spec)
        self.assertEqual("raid-monitor@test.invalid", read_error["From"].addresses[0].addr_spec)
        self.assertTrue(read_error["Message-ID"])
        self.assertTrue(read_error["Date"])
        html = read_error.get_body(("html",))
        self.assertIsNotNone(html, "the message has an HTML part")
        page = html.get_content()
        self.assertIn("Archive", page)
        self.assertIn("Test bench", page)

        # The e-mail log tells the deliveries; the telemetry spool has the agent's events.
        email_log = rig.read("var/log/corvane/Corvane_Email.log")
        self.assertIn("Sending email notification (A disk read error occurred)", email_log)
        self.assertIn("250 Message accepted for delivery", email_log)
        rebuilt = wait_for(lambda: [e for e in map(json.loads, rig.telemetry_lines())
                                    if e["event"] == "Rebuild RAID volume completed"], 20, "the rebuild's telemetry")
        # Identifiers leave the machine only hashed: SHA-256 of the decimal text.
        self.assertEqual([hashlib.sha256(str(0x5EED0005).encode()).hexdigest()],
                         list(rebuilt[0]["properties"].values()))

        # The headless dialog went to the shared log once: the duplicate queued no second dialog.
        wait_for(lambda: any("Dialog: Disk read error" in line for line in rig.log_lines()), 10, "the dialog's log line")
        self.assertEqual(1, sum("Dialog: Disk read error" in line for line in rig.log_lines()))

        # The dialog of the read error is on screen; pressing it brings the next one.
        listing = rig.ctl("dialogs").stdout
        self.assertIn("Archive", listing)
        rig.ctl("press", "1")
        listing = wait_for(lambda: (lambda out: out if "Archive" not in out else None)(rig.ctl("dialogs").stdout),
                           10, "the next dialog")
        self.assertIn("Projects Mirror", listing)
        rig.ctl("press", "1")
        wait_for(lambda: "Projects Mirror" not in rig.ctl("dialogs").stdout, 10, "no dialog left")


DATED_LINE = re.compile(r"^\d{4}\.\d\d\.\d\d - \d\d:\d\d:\d\d - Corvane Monitor: ")
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Processes the agent starts detached become our children instead of init's, so they can be
    counted afterwards (as zombies once they end: nobody but us would reap them)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def children_of(pid):
    """Processes whose parent is pid, zombies included."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def command_lines(pids):
    lines = []
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                lines.append(f.read().replace(b"\0", b" ").decode(errors="replace"))
        except OSError:
            pass
    return lines


class EventBurst(AgentTestCase):
    RECORDS = 1000

    def test_a_burst_is_mailed_and_logged_in_order_without_starting_a_process(self):
        rig = self.rig
        self.assertTrue(become_subreaper(), "prctl(PR_SET_CHILD_SUBREAPER) refused")
        records = ['code=30 disk=disk2 label="Archive A" diskid=0xC0FFEE02 volume="Burst %04d" volbsd=disk4 '
                   'volid=0x5EED%08X count=3 dialog=0 state=2' % (n, n) for n in range(self.RECORDS)]
        rig.start_simulator("\n".join(["wait-client", 'disk disk2 0x00000000C0FFEE02 "Archive A"', "wait-file go"]
                                      + records) + "\n")
        rig.write_restart_marker()
        agent = rig.start_agent()
        rig.push_email_settings()  # SMTP logging on
        known = {p.pid for p in rig.processes.popens}
        before = set(children_of(agent.pid)) | (set(children_of(os.getpid())) - known)
        rig.trigger()

        # Meanwhile no text of the e-mail log may show on the command line of anything the agent
        # started (its children, and what it started detached, which now reparents to us).
        seen_on_command_lines = []
        deadline = time.monotonic() + 240
        while rig.mail.count() < self.RECORDS and time.monotonic() < deadline:
            started_by_agent = children_of(agent.pid) + [p for p in children_of(os.getpid()) if p not in known]
            seen_on_command_lines += [c for c in command_lines(started_by_agent)
                                      if "SERVER: " in c or "CLIENT: " in c or "Sending email notification" in c]
            time.sleep(0.02)
        self.assertEqual([], seen_on_command_lines[:3])
        mails = rig.mail.wait_for_messages(self.RECORDS, timeout=30)
        self.assertEqual(self.RECORDS, len(mails))
        started = (set(children_of(agent.pid)) | (set(children_of(os.getpid())) - known)) - before
        self.assertEqual(set(), started, "processes started by the agent during the burst")

        # Every line of both logs is one dated entry.
        wait_for(lambda: rig.read("var/log/corvane/Corvane_Email.log").count("Sent email successfully") >= self.RECORDS,
                 30, "the e-mail log")
        email_log = rig.read("var/log/corvane/Corvane_Email.log").splitlines()
        for name, lines in (("Corvane_Email.log", email_log), ("Corvane.log", rig.log_lines())):
            undated = [line for line in lines if not DATED_LINE.match(line)]
            self.assertEqual([], undated[:3], "undated lines in %s" % name)

        # Each message: its sending line, then its dialogue in order, then its success line.
        texts = [DATED_LINE.sub("", line) for line in email_log]
        blocks = []
        for text in texts:
            if text.startswith("Sending email notification"):
                blocks.append([])
            elif blocks:
                blocks[-1].append(text)
        self.assertEqual(self.RECORDS, len(blocks))
        order = ["SERVER: 220", "CLIENT: EHLO", "SERVER: 250", "CLIENT: MAIL FROM:", "SERVER: 250", "CLIENT: RCPT TO:",
                 "SERVER: 250", "CLIENT: DATA", "SERVER: 354", "CLIENT: .", "SERVER: 250", "CLIENT: QUIT",
                 "Sent email successfully using primary server."]
        for number, block in enumerate(blocks):
            position = 0
            for text in block:
                if position < len(order) and text.startswith(order[position]):
                    position += 1
            self.assertEqual(len(order), position, "message %d out of order:\n%s" % (number, "\n".join(block[:20])))
            self.assertTrue(block[-1].startswith("Sent email successfully"), block[-1])


class SmartRoad(AgentTestCase):
    def test_failing_and_worn_disks_give_their_events_lines_and_mails(self):
        rig = self.rig
        rig.start_simulator("wait-client\n")
        rig.write_restart_marker()
        # The e-mail settings arrive while the disks are listed, before their first collection.
        rig.start_agent("--simulate-disks", os.path.join(SOURCE, "resources/simulation"))
        rig.push_email_settings()

        wait_for(lambda: any("Finished the SMART check" in line for line in rig.log_lines()), 30, "the end of the cycle")
        log = "\n".join(rig.log_lines())
        self.assertIn("Started the SMART check", log)
        self.assertRegex(log, r"sdb, serial number \w+, SATA bus, [0-9.]+ TB failed its SMART self-test")
        self.assertRegex(log, r"The SSD nvme0n1, serial number \w+, PCI bus, .* has used up its rated write endurance")
        self.assertIn("with errors", log)
        # The healthy disks give no line of their own.
        self.assertNotRegex(log, r"\bsda\b|\bsdc\b")

        mails = rig.mail.wait_for_messages(2)
        bodies = "\n".join(m.get_body(("html",)).get_content() for m in mails)
        self.assertIn("sdb", bodies)
        self.assertIn("nvme0n1", bodies)

        events = {e["event"] for e in map(json.loads, rig.telemetry_lines())}
        self.assertTrue({"SMART Test Failed", "SSD Write Limit Exceeded"} <= events, events)

        # The status item shows the error; every disk has its verdict.
        # Exit status: a disk failed (8), one predicts its failure (16), a worn SSD (32).
        result = rig.ctl("status", check=False)
        self.assertEqual(result.returncode, 8 | 16 | 32, result.stdout + result.stderr)
        status = result.stdout
        self.assertIn("Status display: 3 (error)", status)
        self.assertRegex(status, r"sdb .*\n\s+SMART FAILED")
        self.assertRegex(status, r"nvme0n1 .*\n\s+SMART WORN OUT")
        self.assertRegex(status, r"sda .*\n\s+SMART PASSED")

        # Each verdict waits as a dialog.
        listing = rig.ctl("dialogs").stdout
        self.assertIn("driver event 86", listing)
        self.assertIn("driver event 89", listing)


class RestartAndStop(AgentTestCase):
    def test_restart_notice_is_sent_once_and_a_stop_leaves_statistics_and_no_process(self):
        rig = self.rig
        if os.getuid() != 0:
            self.skipTest("the e-mail settings file is read only when root owns it")
        rig.install_email_settings_file(weekly_report=True)
        rig.start_simulator("wait-client\n")

        rig.start_agent("--simulate-disks", os.path.join(SOURCE, "resources/simulation"))
        mails = rig.mail.wait_for_messages(2)
        self.assertIn(RESTART_SUBJECT, decoded_subject(mails[0]))
        # The weekly report's start lies in the past: the first report goes out at once.
        self.assertIn("Periodic activity report", decoded_subject(mails[1]))
        self.assertTrue(os.path.exists(rig.path("run/corvane/restart-marker")))
        wait_for(lambda: any("Finished the SMART check" in line for line in rig.log_lines()), 30, "the first SMART cycle")
        # The start-up check after a restart covers the disks present at start, the failing one too.
        first_verdict = next(line for line in rig.log_lines() if "Finished the SMART check" in line)
        self.assertIn("with errors", first_verdict)
        worker_pids = self.worker_pids()
        self.assertTrue(worker_pids, "the telemetry worker runs")

        self.assertEqual(0, rig.stop_agent())
        # What the agent knows of the disks survives it; its worker went with it.
        for name in ("DiskStatistics.plist", "ComputerStatistics.plist"):
            self.assertTrue(os.path.getsize(rig.path("var/lib/corvane/" + name)) > 0, name)
        self.assertIn("ZFL0T8QX", rig.read("var/lib/corvane/DiskStatistics.plist"))
        wait_for(lambda: not (set(self.worker_pids()) & set(worker_pids)), 10, "the worker to stop")

        # A second start in the same session sends no second restart notice.
        cycles = self.finished_cycles()
        rig.start_agent("--simulate-disks", os.path.join(SOURCE, "resources/simulation"))
        wait_for(lambda: self.finished_cycles() > cycles, 30, "the second start's SMART cycle")
        time.sleep(1.0)
        self.assertEqual(1, len(self.restart_mails()), [decoded_subject(m) for m in rig.mail.messages()])
        self.assertEqual(0, rig.stop_agent())

    def finished_cycles(self):
        return sum("Finished the SMART check" in line for line in self.rig.log_lines())

    def restart_mails(self):
        return [m for m in self.rig.mail.messages() if RESTART_SUBJECT in decoded_subject(m)]

    def test_a_stop_request_ends_the_agent_while_a_window_is_open(self):
        rig = self.rig
        rig.start_simulator("wait-client\n")
        rig.write_restart_marker()
        rig.start_agent("--simulate-disks", os.path.join(SOURCE, "resources/simulation"), widgets=True)
        wait_for(lambda: "Dialog on screen" in rig.ctl("dialogs").stdout, 30, "the failing disk's dialog")
        self.assertEqual(0, rig.stop_agent(timeout=15))

    def worker_pids(self):
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/environ" % entry, "rb") as f:
                        environ = f.read()
                    with open("/proc/%s/comm" % entry) as f:
                        comm = f.read().strip()
                except OSError:
                    continue
                if comm.startswith("Corvane-Worker") and ("CORVANE_ROOT=" + self.rig.root).encode() in environ:
                    pids.append(int(entry))
        return pids


UPGRADE_ENTRY = """<dict>
<key>CFBundleIdentifier</key><string>com.corvane.monitor</string>
<key>CFBundleVersion</key><string>9.0</string>
<key>New Version Description</key><string>Corvane 9.0</string>
<key>Update Description</key><string>Fixes for 9.0</string>
<key>Update Features</key><string>Faster rebuilds</string>
<key>Release Notes URL</key><string>https://127.0.0.1:9/notes-9.0.html</string>
<key>Release Notes Description</key><string>Release notes 9.0</string>
<key>Image File URL</key><string>https://127.0.0.1:9/image-9.0.img</string>
<key>Image File Description</key><string>Installer 9.0</string>
</dict>"""


class UpdateOffer(AgentTestCase):
    def test_offer_is_logged_listed_and_a_failed_download_raises_its_alert(self):
        rig = self.rig
        with open(rig.path("var/lib/corvane/CurrentVersions.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><array>%s</array></plist>\n'
                    % UPGRADE_ENTRY)
        rig.start_simulator("wait-client\n")
        rig.write_restart_marker()
        rig.start_agent()

        # The headless window writes its offer to the shared log, in order.
        wait_for(lambda: any("Update window: choose with" in line for line in rig.log_lines()), 30, "the logged offer")
        offer = [line.split(": ", 1)[1] for line in rig.log_lines() if "Update window" in line or "9.0" in line]
        self.assertEqual(["Update window: Software Update", "New version available: Corvane 9.0",
                          "[3] Release notes 9.0", "[4] Installer 9.0"], offer[:4])

        listing = rig.ctl("update").stdout
        self.assertRegex(listing, r"\[x\] 3\s+Release notes 9.0")
        self.assertRegex(listing, r"\[x\] 4\s+Installer 9.0")
        # Nothing listens at the files' address: the download stops and the agent says so.
        download = rig.ctl("update", "download", "--upgrade-notes", check=False)
        self.assertEqual(1, download.returncode, download.stdout + download.stderr)
        dialogs = wait_for(lambda: (lambda out: out if "alert 236" in out else None)(rig.ctl("dialogs").stdout),
                           20, "the update server alert")
        self.assertIn("Update server unavailable", dialogs)
        # A failed download leaves no partial file behind.
        folder = rig.path("home/Downloads/Corvane Updates")
        self.assertEqual([], os.listdir(folder) if os.path.isdir(folder) else [])


class AdminTools(AgentTestCase):
    """What an administrator does first: e-mail set up with one command and a test e-mail that
    arrives, health read from the exit status and the JSON documents."""

    def test_configure_email_test_mail_arrives_and_json_documents_carry_their_fields(self):
        if os.geteuid() != 0:
            self.skipTest("configure-email writes root's settings file")
        rig = self.rig
        rig.start_simulator("wait-client\n")
        rig.start_agent("--simulate-disks", os.path.join(SOURCE, "resources/simulation"))

        result = rig.ctl("configure-email", "--no-prompt", "--from", "raid@test.invalid", "--to",
                         "Night Shift <night@test.invalid>", "--server", "127.0.0.1", "--port", str(rig.smtp_port),
                         "--security", "normal", "--test", check=False, timeout=180)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("The agent on the session bus took the new settings.", result.stdout)
        self.assertIn("state 9 (finished), error 0 (none)", result.stdout)
        path = rig.path("var/lib/corvane/EmailPreferences.plist")
        info = os.lstat(path)
        self.assertEqual(info.st_uid, 0)
        self.assertIn(info.st_mode & 0o7777, (0o600, 0o640))
        self.assertEqual(info.st_mode & 0o007, 0, "nobody else may read the settings")
        test_mail = wait_for(lambda: [m for m in rig.mail.messages() if "test e-mail" in decoded_subject(m)], 60, "the test e-mail")[0]
        self.assertIn("night@test.invalid", str(test_mail["To"]))

        # The status document: the disks with their verdicts, the exit status with its bits.
        wait_for(lambda: any("Finished the SMART check" in line for line in rig.log_lines()), 30, "the end of the cycle")
        status = rig.ctl("--json", "status", check=False)
        self.assertEqual(status.returncode, 8 | 16 | 32, status.stderr)
        document = json.loads(status.stdout)
        self.assertEqual(document["formatVersion"], 1)
        self.assertEqual(document["exitStatus"], status.returncode)
        self.assertEqual(document["health"], {"diskFailed": True, "diskPredictedToFail": True, "warning": True,
                                              "raidError": False})
        verdicts = {d["bsdName"]: d["smart"]["verdict"] for d in document["disks"]}
        self.assertEqual(verdicts["sdb"], "failed")
        self.assertEqual(verdicts["nvme0n1"], "worn out")
        self.assertEqual({d["bsdName"]: d["size"] for d in document["disks"]}["nvme0n1"], "931 GB")

        dialogs = json.loads(rig.ctl("dialogs", "--json").stdout)
        self.assertEqual(dialogs["formatVersion"], 1)
        self.assertIsInstance(dialogs["pendingCount"], int)
        self.assertIsInstance(dialogs["pending"], list)
        self.assertIsNotNone(dialogs["dialog"], "the SMART verdicts wait as dialogs")
        for key, kind in (("title", str), ("prompt", str), ("buttons", list), ("alertLevel", int)):
            self.assertIsInstance(dialogs["dialog"][key], kind, key)

        update = json.loads(rig.ctl("--json", "update").stdout)
        self.assertEqual(update["formatVersion"], 1)
        self.assertIsNone(update["window"])
        self.assertIsInstance(update["closedWindows"], int)

        # The agent gone: its own exit status, nothing on standard output.
        rig.stop_agent()
        down = rig.ctl("--json", "status", check=False)
        self.assertEqual(down.returncode, 3)
        self.assertEqual(down.stdout, "")
        self.assertIn("not running", down.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
