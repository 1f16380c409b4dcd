#!/usr/bin/env python3
"""LogFile's lines in a real journal: a private systemd-journald in a mount namespace of its own
(a tmpfs over /run, so the machine's /run is not touched), the writer helper sending through
sd_journal_sendv, and journalctl --file reading the journal back. Skipped (exit 77) where the
machine does not allow it (not root, no mount namespaces, no systemd-journald)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
JOURNALD = "/lib/systemd/systemd-journald"
BIN = os.environ.get("CORVANE_BUILD_BIN", "")

# Runs inside the namespace: journald, the writer, journalctl; prints journalctl's JSON lines.
INSIDE = r"""
set -e
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/journal /run/log/journal
"$JOURNALD" >"$ROOT/journald.out" 2>&1 &
journald=$!
trap 'kill $journald; wait $journald 2>/dev/null || true' EXIT
i=0
while [ ! -S /run/systemd/journal/socket ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
"$WRITER" "$ROOT/var/log/corvane/Corvane.log"
i=0
while [ $i -lt 50 ]; do
  if journalctl --file '/run/log/journal/*/*.journal' CORVANE_LOG=Corvane.log -o json --no-pager >"$ROOT/journal.json" 2>/dev/null \
     && [ "$(wc -l <"$ROOT/journal.json")" -ge 2 ]; then break; fi
  sleep 0.1; i=$((i+1))
done
"""


def main():
    if os.geteuid() != 0 or not os.path.exists(JOURNALD) or not shutil.which("unshare") or not shutil.which("journalctl"):
        print("skipped: needs root, unshare, systemd-journald and journalctl")
        return SKIP
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        print("skipped: mount namespaces are not allowed here")
        return SKIP
    root = tempfile.mkdtemp(prefix="corvane-journal.")
    try:
        for folder in ("var/log/corvane", "run/corvane"):
            os.makedirs(os.path.join(root, folder))
        env = dict(os.environ, CORVANE_ROOT=root, ROOT=root, JOURNALD=JOURNALD,
                   WRITER=os.path.join(BIN, "corvane_log_journal_writer"))
        run = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", INSIDE], env=env,
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            print("the run in the namespace failed:", run.stdout, run.stderr, sep="\n")
            return 1
        with open(os.path.join(root, "journal.json")) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        failures = []

        def expect(condition, what):
            if not condition:
                failures.append(what)

        expect(len(entries) == 2, "two journal entries, got %d" % len(entries))
        if len(entries) == 2:
            first, second = entries
            expect(first.get("MESSAGE") == "Disk disk2 failed its SMART test\\nforged", "escaped message: %r" % first.get("MESSAGE"))
            expect(first.get("PRIORITY") == "3", "error priority: %r" % first.get("PRIORITY"))
            expect(first.get("CORVANE_EVENT_CODE") == "86", "event code: %r" % first.get("CORVANE_EVENT_CODE"))
            expect(first.get("CORVANE_DISK") == "disk2", "disk: %r" % first.get("CORVANE_DISK"))
            expect(first.get("CORVANE_VOLUME") == "Archive A", "volume: %r" % first.get("CORVANE_VOLUME"))
            expect(first.get("SYSLOG_IDENTIFIER") == "corvane_log_journal_writer", "identifier: %r" % first.get("SYSLOG_IDENTIFIER"))
            expect(second.get("MESSAGE") == "A plain line" and second.get("PRIORITY") == "6", "plain line: %r" % second)
            expect("CORVANE_EVENT_CODE" not in second and "CORVANE_DISK" not in second, "plain line without record fields")
        with open(os.path.join(root, "var/log/corvane/Corvane.log")) as f:
            expect(len(f.read().splitlines()) == 2, "both lines in the log file too")
        for failure in failures:
            print("FAILED:", failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
