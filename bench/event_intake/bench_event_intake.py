#!/usr/bin/python3
"""Driver events through the running agent, from the daemon's event socket to a local mail server.

This program plays the RAID daemon: it listens on the agent's event socket and writes 192-byte
driver event records (disk read errors, each on its own volume, so every one is mailed and none is
a duplicate). corvane-monitor runs as in the demo (private root folder and message bus, the driver
service simulator answering driver commands, e-mail settings pushed with corvanectl) and mails
each record to a local aiosmtpd server, which notes the arrival time of every message.

After a test e-mail and a few warm-up records, two phases:
  latency  one record at a time, the next after the previous mail arrived and a short gap: the
           time from the socket write to the message accepted by the mail server (median, 99th
           percentile) of an agent that is otherwise idle;
  burst    N records written back to back through a socket send buffer of the smallest size, so
           the writer runs at most a few records ahead of the agent's reader. Intake rate: records
           per second until the agent has read the last record (the reader takes the next record
           only once the pipeline has composed and queued the e-mail of the one before). Delivery
           rate: records per second until the last message arrived. The agent's CPU time per
           record: its threads' run time while it took in the burst, and its utime + stime until
           the last message arrived (delivery and the log lines it hands to CorvaneTool included).
           The burst's latencies are mostly time spent waiting in the mail queue.

Both phases run twice, with a fresh agent each time: SMTP logging off, then on (the SMTP dialogue
of every message into the e-mail log). The anchor of the same run is a C reader/writer pair
(bench_socket_anchor) moving 192-byte records over the same kind of socket; the figures show the
intake rate as a share of it.

Prints one JSON line with the figures; reports only, never judges a time. Exit status 1 when
the set-up failed or a message did not arrive.

  bench_event_intake [--records N] [--latency-records M] [--gap-ms MS] [--warmup N] [--keep]
"""
import argparse
import fcntl
import json
import os
import select
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True  # nothing written next to the scripts
sys.path[:0] = [HERE, os.path.join(HERE, "..", "common")]
import agent_harness as harness  # noqa: E402

SOURCE_DIR = "@CORVANE_SOURCE_DIR@"
if SOURCE_DIR.startswith("@"):  # run from the source tree
    SOURCE_DIR = os.path.realpath(os.path.join(HERE, "..", ".."))

# DriverEventRec, little-endian and packed: reserved0, reserved1, displayDialog, reserved3,
# timeStamp, reserved8[4], eventCode, reserved16[16], count, defaultDisplayState, reserved44[4],
# diskID, volumeID, diskBSDName[16], diskLabel[32], volumeName[64], volumeBSDName[16].
RECORD = struct.Struct("<BBBBI4sI16sQi4sQQ16s32s64s16s")
assert RECORD.size == 192

EVENT_DISK_READ_ERROR = 30


def driver_event_record(number):
    """A disk read error on a volume named after the record's number; the number shows in the
    mail as "bench-<8 digits>" and keeps the records distinct."""
    return RECORD.pack(0, 0, 0, 0, int(time.time()), b"", EVENT_DISK_READ_ERROR, b"", 3, 2, b"",
                       0x00000000C0FFEE02, 0x5EED000000000000 + number, b"disk2", b"Archive A",
                       b"Archive bench-%08d" % number, b"disk4")


class MailSink:
    """The aiosmtpd subprocess and the arrival times it reports, by record number."""

    def __init__(self, run):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, sink_script_name())],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(run.path("smtp-sink.out"), "wb"))
        run.adopt("smtp-sink", self.proc)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("PORT "):
            raise harness.BenchError("the mail server did not start: " + run.output_of("smtp-sink"))
        self.port = int(line.split()[1])
        self.accepted = {}      # record number -> CLOCK_MONOTONIC ns
        self.unmarked = 0       # messages without a record number (the test e-mail)
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            parts = raw.decode().split()
            if len(parts) != 3 or parts[0] != "ACCEPT":
                continue
            with self.changed:
                if parts[1] == "-":
                    self.unmarked += 1
                else:
                    self.accepted[int(parts[1])] = int(parts[2])
                self.changed.notify_all()

    def wait_for(self, numbers, timeout):
        """True when every record number has arrived within the timeout."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while not all(n in self.accepted for n in numbers):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self.changed.wait(remaining)
        return True


def sink_script_name():
    installed = "bench_event_intake_smtp_sink.py"
    return installed if os.path.exists(os.path.join(HERE, installed)) else "smtp_sink.py"


def unread_bytes(conn):
    """Bytes written to the stream that the agent has not read yet."""
    buffer = fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b"\0\0\0\0")
    return struct.unpack("i", buffer)[0]


def ms(ns):
    return round(ns / 1e6, 3)


def latency_figures(latencies_ns):
    ordered = sorted(latencies_ns)
    if not ordered:
        return None
    return {"p50": ms(harness.percentile(ordered, 0.5)), "p99": ms(harness.percentile(ordered, 0.99)),
            "min": ms(ordered[0]), "max": ms(ordered[-1])}


def run_anchor(bin_dir, records):
    """Records per second of the C reader/writer pair."""
    out = subprocess.run([os.path.join(bin_dir, "bench_socket_anchor"), str(records)], capture_output=True, timeout=300)
    if out.returncode != 0:
        raise harness.BenchError("the socket anchor failed: " + out.stderr.decode(errors="replace"))
    return json.loads(out.stdout)["records_per_s"]


def run_bench(args, log_smtp_commands):
    bin_dir = args.bin or HERE
    with harness.AgentRun(bin_dir, SOURCE_DIR, keep=args.keep, label="event-intake") as run:
        run.start_bus()
        sink = MailSink(run)

        # The simulator answers driver commands from a root of its own; the agent reaches its
        # driver socket through a link, and its event socket is ours.
        sim_root = run.path("daemon")
        os.makedirs(sim_root)
        _, sim_events, sim_driver = run.start_daemon_sim(root=sim_root)
        os.symlink(sim_driver, run.path("run/corvane/driver.sock"))
        event_path = run.root + sim_events[len(sim_root):]
        os.makedirs(os.path.dirname(event_path), exist_ok=True)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(event_path)
        os.chmod(event_path, 0o666)
        listener.listen(1)

        agent = run.start_agent()
        run.wait_until_reachable(agent)
        run.push_email_settings(sink.port, log_smtp_commands=log_smtp_commands)
        # The test e-mail returns once the settings are in force and the mail path has been used.
        test = run.corvanectl("--timeout", "60", "test-email", timeout=90)
        if test.returncode != 0:
            raise harness.BenchError("the test e-mail failed: " + (test.stdout + test.stderr).decode(errors="replace"))

        listener.settimeout(60)
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            raise harness.BenchError("the agent did not connect to the event socket")
        listener.close()
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1)  # the kernel raises it to its minimum
        send_buffer = conn.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)

        number = 0
        lost = 0

        def one_record(timeout=10):
            nonlocal number, lost
            number += 1
            written = time.monotonic_ns()
            conn.sendall(driver_event_record(number))
            if not sink.wait_for([number], timeout):
                lost += 1
                return None
            return sink.accepted[number] - written

        for _ in range(args.warmup):
            one_record(timeout=30)
        if lost:
            raise harness.BenchError("warm-up records were not mailed (see %s)" % run.path("agent.out"))

        latencies = []
        for _ in range(args.latency_records):
            time.sleep(args.gap_ms / 1000)
            latency = one_record()
            if latency is not None:
                latencies.append(latency)

        # Burst.
        time.sleep(0.2)
        first = number + 1
        written_at = {}
        before = harness.ProcessSample(agent.pid)
        start = time.monotonic_ns()
        for _ in range(args.records):
            number += 1
            written_at[number] = time.monotonic_ns()
            conn.sendall(driver_event_record(number))
        while unread_bytes(conn) > 0:
            time.sleep(0.0002)
        read_all = time.monotonic_ns()
        intake_done = harness.ProcessSample(agent.pid)
        burst = list(range(first, number + 1))
        sink.wait_for(burst, max(60.0, args.records * 0.2))
        after = harness.ProcessSample(agent.pid)
        arrived = [n for n in burst if n in sink.accepted]
        lost += len(burst) - len(arrived)
        last_arrival = max((sink.accepted[n] for n in arrived), default=read_all)
        burst_latencies = [sink.accepted[n] - written_at[n] for n in arrived]
        conn.close()
        if agent.poll() is not None:
            raise harness.BenchError("the agent stopped during the run: " + run.output_of("agent"))

        intake_s = (read_all - start) / 1e9
        delivery_s = (last_arrival - start) / 1e9
        return {
            "smtp_logging": log_smtp_commands,
            "intake_records_per_s": round(args.records / intake_s, 1) if intake_s > 0 else None,
            "delivered_records_per_s": round(len(arrived) / delivery_s, 1) if delivery_s > 0 else None,
            "latency_records": args.latency_records,
            "latency_ms": latency_figures(latencies),
            "burst_latency_ms": latency_figures(burst_latencies),
            # Run time of the agent's threads while it took in the burst, and its CPU time (utime +
            # stime) from the first write until the last message arrived.
            "agent_cpu_ms_per_record_intake": round(harness.runtime_ns_between(before, intake_done) / 1e6 / args.records, 3),
            "agent_cpu_ms_per_record": round((after.ticks - before.ticks) * 1000 / harness.CLOCK_TICKS / args.records, 3),
            "lost": lost,
            "send_buffer_bytes": send_buffer,
        }


def main():
    parser = argparse.ArgumentParser(
        description="Driver events per second through the running agent and the latency from the socket "
                    "write to the message accepted by a local aiosmtpd server; prints one JSON line.")
    parser.add_argument("--records", type=int, default=400, help="records of the burst (default 400)")
    parser.add_argument("--latency-records", type=int, default=100,
                        help="records sent one at a time for the latency (default 100)")
    parser.add_argument("--gap-ms", type=float, default=20, help="pause before each latency record (default 20)")
    parser.add_argument("--warmup", type=int, default=5, help="records before the measurement (default 5)")
    parser.add_argument("--bin", help="folder of the built programs (default: this program's folder)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (logs, agent output)")
    args = parser.parse_args()
    if args.records < 1 or args.latency_records < 1 or args.warmup < 1 or args.gap_ms < 0:
        parser.error("records, latency records and warm-up records must be at least 1, the gap not negative")
    try:
        runs = [run_bench(args, log_smtp_commands) for log_smtp_commands in (False, True)]
        anchor = run_anchor(args.bin or HERE, 100000)
    except (harness.BenchError, OSError, subprocess.SubprocessError, ValueError, KeyError) as error:
        print("bench_event_intake: %s" % error, file=sys.stderr)
        return 1
    for run in runs:
        rate = run["intake_records_per_s"]
        run["intake_share_of_anchor"] = round(rate / anchor, 4) if rate else None
    result = {
        "bench": "event_intake",
        "path": "daemon socket -> corvane-monitor (reader, records, pipeline, composer, post office) -> aiosmtpd",
        "records": args.records,
        "smtp": "plain, no AUTH, one connection per message",
        "anchor": "bench_socket_anchor: C writer and reader, 192-byte records, one write and one read each",
        "anchor_records_per_s": anchor,
        "runs": runs,
        "cpus": os.cpu_count(),
    }
    print(json.dumps(result), flush=True)
    lost = sum(run["lost"] for run in runs)
    if lost:
        print("bench_event_intake: %d messages did not arrive" % lost, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
