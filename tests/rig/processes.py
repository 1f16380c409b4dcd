"""The child processes of one run, each with its output file, stopped newest first."""
import os
import signal
import subprocess


class Processes:
    def __init__(self, folder):
        self.folder = folder
        self._running = []  # (name, Popen), oldest first

    def output_path(self, name):
        return os.path.join(self.folder, name + ".out")

    def spawn(self, name, argv, env, stdout=None, **popen):
        """Starts argv; standard output and errors go to NAME.out (appended) unless stdout is
        given, standard input is empty unless given."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        if stdout is None:
            with open(self.output_path(name), "ab") as out:
                process = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT, **popen)
        else:
            process = subprocess.Popen(argv, env=env, stdout=stdout, **popen)
        self._running.append((name, process))
        return process

    def output_of(self, name):
        try:
            with open(self.output_path(name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    @property
    def popens(self):
        return [process for _, process in self._running]

    @property
    def names(self):
        return list(dict.fromkeys(name for name, _ in self._running))

    @staticmethod
    def stop(process, timeout=15):
        """SIGTERM, as the service manager stops a program; SIGKILL after timeout seconds.
        Returns the exit status."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            Processes._reap(process, timeout)
        return process.returncode

    @staticmethod
    def _reap(process, timeout):
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def close(self, timeout=15):
        """Signals every process newest first, then waits for each."""
        for _, process in reversed(self._running):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for _, process in reversed(self._running):
            self._reap(process, timeout)
            for stream in (process.stdin, process.stdout):
                if stream:
                    stream.close()
        self._running.clear()
