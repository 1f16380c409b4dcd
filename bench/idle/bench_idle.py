#!/usr/bin/python3
"""What the agent costs while nothing happens: memory, CPU time and wake-ups of corvane-monitor
watching the four simulated disks of resources/simulation, with the daemon simulator connected
and no event arriving.

Three runs, each in a fresh private root folder: headless (no DISPLAY: the agent on
QCoreApplication), with the Qt Widgets presenters on the offscreen platform (a DISPLAY name with no
X server behind it, QT_QPA_PLATFORM=offscreen), and (as root) a front end with Qt Widgets beside a
monitor running as root on a private system-type bus with the package's policy. Each run starts
the agent, waits until its control interface answers and then lets the start-up work (the first
SMART collections 5 seconds after the disks appear) settle, then measures for the given number
of seconds from /proc:
  VmRSS at the start, the end and its largest value (sampled every second), VmHWM at the end;
  CPU time: utime+stime of the process (clock ticks) and the run time of its threads (schedstat);
  wake-ups per minute: voluntary and non-voluntary context switches of all its threads.
A thread that ends inside the window takes its switches and run time with it; the tick figure
keeps them. Afterwards: whether a dialog is on screen (the simulated failing disks raise one) and
how long the agent takes to exit after SIGTERM (null when it had to be killed).

With --metrics (as root), two more headless runs as root, the way the monitor runs: "root" and
"root_metrics", the latter with Metrics.plist switching on the HTTP endpoint on a free loopback
port that nobody scrapes during the measurement; afterwards one GET /metrics shows it answered.
Both root runs include the login-window wait (a one-second tick for the first 60 seconds), so
compare them with each other, or use --settle 65.

In the same run folder the headless, Widgets and front-end agents are each set against a floor
program, measured after them the same way: the headless agent against bench_idle_floor_core
(QCoreApplication, a network access manager, a session bus connection), the Widgets agent and the
front end against bench_idle_floor_widgets (a bare QApplication). "floor" holds the floor's VmRSS
and "rss_vs_floor" the agent's VmRSS at the end divided by the floor's; "rss_above_floor_kib" lists,
largest first, each mapping (library, [heap], [anon], ...) whose resident KiB in the agent is at
least 64 KiB above the floor's, as [name, agent, floor] (null unless run as root: the agent is not
dumpable). "ratios" repeats the headless and front-end rss_vs_floor. "gui_libraries" lists the GUI
libraries (QtGui, QtWidgets, X11, xcb, fontconfig, GL) the agent has mapped.

Prints one JSON line with all runs; reports only, never judges a figure.

  bench_idle [--seconds S] [--settle S] [--stop-timeout S] [--only headless|widgets|frontend] [--metrics]
             [--keep]
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE_DIR = "@CORVANE_SOURCE_DIR@"
if SOURCE_DIR.startswith("@"):  # run from the source tree
    SOURCE_DIR = os.path.realpath(os.path.join(HERE, "..", ".."))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from rig import figures  # noqa: E402
from rig.util import RigError, free_port  # noqa: E402
from rig.world import World  # noqa: E402


def simulated_disk_count(folder):
    """The whole disks of the simulation folder: one SMART fixture set per disk."""
    names = set()
    for entry in os.listdir(folder):
        stem, _, kind = entry.partition(".")
        if kind in ("ata-smart", "nvme-ctrl"):
            names.add(stem)
    return len(names)


def pending_dialogs(dialogs_output):
    """The count of "corvanectl dialogs"; None when it did not answer."""
    for line in dialogs_output.splitlines():
        if line.startswith("Pending dialogs:"):
            return int(line.split(":")[1])
    return None


METRICS_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>HTTPEnabled</key><true/><key>HTTPPort</key><integer>%d</integer></dict></plist>
"""


GUI_LIBRARIES = ("libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libfontconfig", "libGL", "libEGL", "libOpenGL")


def gui_libraries(pid):
    """The GUI libraries mapped into the process."""
    found = set()
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            name = os.path.basename(line.split()[-1]) if len(line.split()) >= 6 else ""
            if name.startswith(GUI_LIBRARIES):
                found.add(name)
    return sorted(found)


def rss_by_mapping(pid):
    """Resident KiB per mapped file (by file name), heap, stack and anonymous memory, from smaps;
    None when it cannot be read (the agent is not dumpable: only root reads its smaps)."""
    sizes = {}
    name = None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                fields = line.split()
                if not fields[0].endswith(":"):
                    name = os.path.basename(fields[5]) if len(fields) >= 6 else "[anon]"
                elif fields[0] == "Rss:":
                    sizes[name] = sizes.get(name, 0) + int(fields[1])
    except (PermissionError, FileNotFoundError, ProcessLookupError):
        return None
    return sizes


def rss_excess(agent, floor, least_kib=64):
    """Where the agent's resident memory exceeds the floor's: [name, agent KiB, floor KiB] for
    every mapping at least least_kib above the floor, largest first."""
    if agent is None or floor is None:
        return None
    rows = [[name, agent.get(name, 0), floor.get(name, 0)] for name in set(agent) | set(floor)]
    return sorted((row for row in rows if row[1] - row[2] >= least_kib), key=lambda row: row[2] - row[1])


def measure_floor(args, run, program, env):
    """VmRSS of a floor program started like the agent, after the same settling (at most 10 s of
    it: a floor does no start-up work) and a measurement of at most 10 s."""
    proc = run.spawn(program, [os.path.join(run.bin, program)], "agent", env)
    deadline = time.monotonic() + 20
    while "ready" not in run.output_of(program):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise RigError("%s did not start: %s" % (program, run.output_of(program).strip()))
        time.sleep(0.05)
    time.sleep(min(args.settle, 10))
    rss = []
    end = time.monotonic() + min(args.seconds, 10)
    while True:
        rss.append(figures.memory_kib(proc.pid)[0])
        if time.monotonic() >= end:
            break
        time.sleep(min(1.0, max(0.0, end - time.monotonic())))
    mappings = rss_by_mapping(proc.pid)
    run.stop(proc)
    return {"program": program, "vmrss_kib": {"end": rss[-1], "max": max(rss)}}, mappings


def measure(args, mode):
    widgets = mode in ("widgets", "frontend")
    as_root = mode.startswith("root")
    metrics_port = free_port() if mode == "root_metrics" else None
    with World("idle-" + mode, args.bin or HERE, keep=args.keep) as run:
        run.start_session_bus()
        run.start_simulator("# Accept the agent's connection and write nothing.\nwait-client\n")
        if metrics_port:
            run.write("var/lib/corvane/Metrics.plist", METRICS_SETTINGS % metrics_port)
        if mode == "frontend":
            # The monitor as root on the private system bus with the package's policy; the
            # measured agent is the user's front end.
            run.start_system_bus()
            run.start_agent("--simulate-disks", args.simulation, who="root", bus="system", name="monitor")
            agent = run.start_agent(widgets=True, bus=None, wait=False)
            deadline = time.monotonic() + 30
            while "front end" not in run.output_of("agent"):
                if agent.poll() is not None or time.monotonic() > deadline:
                    raise RigError("the front end did not start: " + run.output_of("agent").strip())
                time.sleep(0.1)
        else:
            agent = run.start_agent("--simulate-disks", args.simulation, who="root" if as_root else "agent",
                                    widgets=widgets)

        def sleep_watching(seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                if agent.poll() is not None:
                    raise RigError("the agent stopped (status %s): %s"
                                   % (agent.returncode, run.output_of("agent").strip()))
                time.sleep(min(1.0, max(0.0, end - time.monotonic())))

        sleep_watching(args.settle)
        if mode != "frontend" and "client connected" not in run.output_of("daemon-sim"):
            raise RigError("the agent did not connect to the daemon's event socket")

        before = figures.ProcessSample(agent.pid)
        rss = [before.rss_kib]
        end = before.time + args.seconds
        while time.monotonic() < end:
            sleep_watching(min(1.0, end - time.monotonic()))
            rss.append(figures.memory_kib(agent.pid)[0])
        after = figures.ProcessSample(agent.pid)
        seconds = after.time - before.time
        cpu_ms = (after.ticks - before.ticks) * 1000 / figures.CLOCK_TICKS

        mapped = gui_libraries(agent.pid)
        agent_mappings = rss_by_mapping(agent.pid)
        dialogs = run.ctl("dialogs", check=False).stdout
        metrics_status = None
        if metrics_port:
            with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % metrics_port, timeout=10) as reply:
                metrics_status = reply.status

        # How long an orderly stop takes; None when the agent had to be killed.
        stop_begin = time.monotonic()
        agent.send_signal(signal.SIGTERM)
        try:
            agent.wait(args.stop_timeout)
            stop_seconds = round(time.monotonic() - stop_begin, 3)
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
            stop_seconds = None
        compared = {}
        if not as_root:
            floor, floor_mappings = measure_floor(
                args, run, "bench_idle_floor_widgets" if widgets else "bench_idle_floor_core", run.agent_env(widgets))
            compared = {"floor": floor, "rss_vs_floor": round(after.rss_kib / floor["vmrss_kib"]["end"], 3),
                        "rss_above_floor_kib": rss_excess(agent_mappings, floor_mappings)}
        return {
            **compared,
            "gui_libraries": mapped,
            "vmrss_kib": {"start": before.rss_kib, "end": after.rss_kib, "max": max(rss + [after.rss_kib])},
            "vmhwm_kib": after.hwm_kib,
            "cpu_ms": round(cpu_ms, 1),
            "cpu_ms_threads": round(figures.runtime_ns_between(before, after) / 1e6, 3),
            "cpu_percent": round(cpu_ms / 10 / seconds, 4),
            "wakeups_per_min": round(figures.switches_between(before, after) * 60 / seconds, 1),
            "threads": len(after.threads),
            "dialog_on_screen": "Dialog on screen (" in dialogs,
            "pending_dialogs": pending_dialogs(dialogs),
            "sigterm_exit_s": stop_seconds,
            **({"metrics_http_status": metrics_status} if metrics_port else {}),
        }


def main():
    parser = argparse.ArgumentParser(
        description="Memory, CPU time and wake-ups of the idle agent with four simulated disks, headless and "
                    "with Qt Widgets on the offscreen platform; prints one JSON line.")
    parser.add_argument("--seconds", type=float, default=60, help="length of each measurement (default 60)")
    parser.add_argument("--settle", type=float, default=15,
                        help="seconds between start-up and the measurement (default 15)")
    parser.add_argument("--stop-timeout", type=float, default=5,
                        help="seconds the agent gets to exit after SIGTERM before it is killed (default 5)")
    parser.add_argument("--only", choices=("headless", "widgets", "frontend"), help="measure one of the runs")
    parser.add_argument("--metrics", action="store_true",
                        help="also measure two headless runs as root, without and with the metrics endpoint")
    parser.add_argument("--simulation", default=os.path.join(SOURCE_DIR, "resources", "simulation"),
                        help="the disk simulation folder (default: resources/simulation)")
    parser.add_argument("--bin", help="folder of the built programs (default: this program's folder)")
    parser.add_argument("--keep", action="store_true", help="keep each run's folder (logs, agent output)")
    args = parser.parse_args()
    if args.seconds <= 0 or args.settle < 0:
        parser.error("--seconds must be positive and --settle not negative")
    if args.metrics and os.geteuid() != 0:
        parser.error("--metrics needs root: only the monitor, running as root, reads Metrics.plist")
    if not os.path.isfile(os.path.join(args.simulation, "registry.plist")):
        parser.error("%s is not a disk simulation folder (no registry.plist)" % args.simulation)

    result = {"bench": "idle", "seconds": args.seconds, "settle_seconds": args.settle,
              "disks": simulated_disk_count(args.simulation), "cpus": os.cpu_count()}
    try:
        for mode in ("headless", "widgets", "frontend"):
            if mode == "frontend" and os.geteuid() != 0 and args.only is None:
                continue  # the monitor runs as root
            if args.only in (None, mode):
                result[mode] = measure(args, mode)
        if args.metrics:
            for mode in ("root", "root_metrics"):
                result[mode] = measure(args, mode)
    except (RigError, OSError, subprocess.SubprocessError) as error:
        print("bench_idle: %s" % error, file=sys.stderr)
        return 1
    # The two figures the agent is held to, each against its floor measured in this run.
    result["ratios"] = {mode: result[mode]["rss_vs_floor"] for mode in ("headless", "frontend")
                        if "rss_vs_floor" in result.get(mode, {})}
    print(json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
