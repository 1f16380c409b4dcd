"""Figures of one process from /proc, and percentiles, for the benchmarks."""
import os
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def percentile(sorted_values, fraction):
    """Nearest-rank percentile of an ascending list (fraction 0.5 = median)."""
    if not sorted_values:
        return None
    rank = max(1, int(-(-fraction * len(sorted_values) // 1)))  # ceil
    return sorted_values[min(rank, len(sorted_values)) - 1]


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
