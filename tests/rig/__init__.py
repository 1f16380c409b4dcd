"""One rig for the tests and the benchmarks that run the agent as a real process.

  world     a private installed system in a folder under /tmp: the package's folders with their
            owners and modes, the message buses, the daemon simulator, the agent as root or as an
            ordinary user, corvanectl, and everything stopped and removed at the end
  mail      the local mail server (smtp_sink.py) as a child process, and what it received
  figures   /proc figures of a process and percentiles, for the benchmarks
  testcase  a unittest base class that gives each test a world and shows it when the test fails

Tests find the package through PYTHONPATH (set by CMake); the benchmark scripts through the
source folder CMake writes into them.
"""
