"""What every part of the rig uses: the source folder, its error and waiting."""
import os
import socket
import time

SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class RigError(AssertionError):
    """A step of the rig did not happen (a peer did not start, a wait timed out); the message says
    which. An AssertionError, so a test that meets it fails instead of erroring."""


def wait_for(predicate, timeout=30.0, what="the condition"):
    """The first true value of predicate(), polled every 50 ms."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RigError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.05)


def free_port():
    """A loopback TCP port nothing listens on right now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
