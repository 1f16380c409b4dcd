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
import socket
import struct
import subprocess
import sys
import termios
import time

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE_DIR = "@CORVANE_SOURCE_DIR@"
if SOURCE_DIR.startswith("@"):  # run from the source tree
    SOURCE_DIR = os.path.realpath(os.path.join(HERE, "..", ".."))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from rig import figures, settings  # noqa: E402
from rig.util import RigError  # noqa: E402
from rig.world import World  # noqa: E402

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


# The marker the mail server reports for each message: the record's number.
MARKER = r"bench-(\d{8})(?!\d)"  # fixed width, so a marker cut by a soft line break is not taken for a shorter number


def marker(number):
    return "%08d" % number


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
    return {"p50": ms(figures.percentile(ordered, 0.5)), "p99": ms(figures.percentile(ordered, 0.99)),
            "min": ms(ordered[0]), "max": ms(ordered[-1])}


def run_anchor(bin_dir, records):
    """Records per second of the C reader/writer pair."""
    out = subprocess.run([os.path.join(bin_dir, "bench_socket_anchor"), str(records)], capture_output=True, timeout=300)
    if out.returncode != 0:
        raise RigError("the socket anchor failed: " + out.stderr.decode(errors="replace"))
    return json.loads(out.stdout)["records_per_s"]


def run_bench(args, log_smtp_commands):
    bin_dir = args.bin or HERE
    with World("event-intake", bin_dir, keep=args.keep) as run:
        run.start_session_bus()
        sink = run.start_mail_sink(marker=MARKER, store=False)

        # The simulator answers driver commands from a root of its own; the agent reaches its
        # driver socket through a link, and its event socket is ours.
        sim_root = run.path("daemon")
        os.makedirs(sim_root)
        _, sim_events, sim_driver = run.start_simulator(root=sim_root)
        os.symlink(sim_driver, run.path("run/corvane/driver.sock"))
        event_path = run.root + sim_events[len(sim_root):]
        os.makedirs(os.path.dirname(event_path), exist_ok=True)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(event_path)
        os.chmod(event_path, 0o666)
        listener.listen(1)

        agent = run.start_agent()
        run.push_email_settings(smtp_logging=log_smtp_commands, events=settings.DRIVER_EVENTS)
        # The test e-mail returns once the settings are in force and the mail path has been used.
        test = run.ctl("--timeout", "60", "test-email", check=False, timeout=90)
        if test.returncode != 0:
            raise RigError("the test e-mail failed: " + test.stdout + test.stderr)

        listener.settimeout(60)
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            raise RigError("the agent did not connect to the event socket")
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
            if not sink.wait_for_arrivals([marker(number)], timeout):
                lost += 1
                return None
            return sink.arrivals[marker(number)] - written

        for _ in range(args.warmup):
            one_record(timeout=30)
        if lost:
            raise RigError("warm-up records were not mailed (see %s)" % run.processes.output_path("agent"))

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
        before = figures.ProcessSample(agent.pid)
        start = time.monotonic_ns()
        for _ in range(args.records):
            number += 1
            written_at[number] = time.monotonic_ns()
            conn.sendall(driver_event_record(number))
        while unread_bytes(conn) > 0:
            time.sleep(0.0002)
        read_all = time.monotonic_ns()
        intake_done = figures.ProcessSample(agent.pid)
        burst = list(range(first, number + 1))
        sink.wait_for_arrivals([marker(n) for n in burst], max(60.0, args.records * 0.2))
        after = figures.ProcessSample(agent.pid)
        arrived = [n for n in burst if marker(n) in sink.arrivals]
        lost += len(burst) - len(arrived)
        last_arrival = max((sink.arrivals[marker(n)] for n in arrived), default=read_all)
        burst_latencies = [sink.arrivals[marker(n)] - written_at[n] for n in arrived]
        conn.close()
        if agent.poll() is not None:
            raise RigError("the agent stopped during the run: " + run.output_of("agent"))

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
            "agent_cpu_ms_per_record_intake":
                round(figures.runtime_ns_between(before, intake_done) / 1e6 / args.records, 3),
            "agent_cpu_ms_per_record":
                round((after.ticks - before.ticks) * 1000 / figures.CLOCK_TICKS / args.records, 3),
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
    except (RigError, OSError, subprocess.SubprocessError, ValueError, KeyError) as error:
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
