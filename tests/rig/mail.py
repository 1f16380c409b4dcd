"""The local mail server (smtp_sink.py) as a child process, and what it received."""
import email
import email.header
import email.policy
import os
import select
import subprocess
import threading
import time

from rig.util import RigError, wait_for

SINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp_sink.py")
PYTHON = "/usr/bin/python3"  # Debian's python carries aiosmtpd (scripts/setup installs it)


def decoded_subject(message):
    return str(email.header.make_header(email.header.decode_header(message["Subject"] or "")))


class MailSink:
    """Started by processes (a rig.processes.Processes); stored messages in store (None: not
    kept); marker: a regular expression whose first group names a message, to learn when each
    arrived."""

    def __init__(self, processes, store=None, marker=None, name="smtp-sink"):
        self.store = store
        argv = [PYTHON, SINK]
        if store:
            argv += ["--store", store]
        if marker:
            argv += ["--report-marker", marker]
        with open(processes.output_path(name), "ab") as errors:
            self.process = processes.spawn(name, argv, env=None, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=errors)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("PORT "):
            raise RigError("the mail server did not start: " + processes.output_of(name).strip())
        self.port = int(line.split()[1])
        self.arrivals = {}   # marker -> CLOCK_MONOTONIC ns when its message arrived
        self.unmarked = 0    # messages without a marker
        self._changed = threading.Condition()
        threading.Thread(target=self._read_arrivals, daemon=True).start()

    def _read_arrivals(self):
        for raw in self.process.stdout:
            parts = raw.decode().split()
            if len(parts) != 3 or parts[0] != "ACCEPT":
                continue
            with self._changed:
                if parts[1] == "-":
                    self.unmarked += 1
                else:
                    self.arrivals[parts[1]] = int(parts[2])
                self._changed.notify_all()

    def wait_for_arrivals(self, markers, timeout):
        """True when a message of every marker has arrived within the timeout."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not all(m in self.arrivals for m in markers):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._changed.wait(remaining)
        return True

    def count(self):
        return sum(1 for name in os.listdir(self.store) if name.endswith(".eml"))

    def messages(self):
        """The stored messages in the order they arrived, each with its file as .path."""
        messages = []
        for name in sorted(n for n in os.listdir(self.store) if n.endswith(".eml")):
            path = os.path.join(self.store, name)
            with open(path, "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            message.path = path
            messages.append(message)
        return messages

    def wait_for_messages(self, count, timeout=30):
        return wait_for(lambda: self.count() >= count and self.messages(), timeout, "%d e-mails" % count)
