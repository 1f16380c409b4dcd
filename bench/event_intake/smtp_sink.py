#!/usr/bin/python3
"""The event intake benchmark's mail server: aiosmtpd on 127.0.0.1 that accepts every message.

Prints "PORT <n>" once listening, then one line "ACCEPT <marker> <ns>" per message, where <ns>
is CLOCK_MONOTONIC in nanoseconds taken when the message's data has arrived (just before the 250
reply) and <marker> is the number of the first "bench-<8 digits>" in the decoded message ("-" when
there is none). Runs until its standard input closes or it is terminated."""
import email
import email.policy
import re
import sys
import threading
import time

from aiosmtpd.controller import Controller

# Fixed width, so a marker cut by a soft line break is not taken for a shorter number.
MARKER = re.compile(rb"bench-(\d{8})(?!\d)")


def marker_of(content):
    found = MARKER.search(content)
    if found:
        return found.group(1).decode()
    # The page is quoted-printable: decode the parts when the raw text does not show the marker.
    message = email.message_from_bytes(content, policy=email.policy.default)
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        found = MARKER.search(payload)
        if found:
            return found.group(1).decode()
    subject = str(message.get("Subject", "")).encode()
    found = MARKER.search(subject)
    return found.group(1).decode() if found else "-"


class Sink:
    def __init__(self):
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        accepted = time.monotonic_ns()
        marker = marker_of(envelope.original_content or envelope.content)
        with self.lock:
            sys.stdout.write("ACCEPT %s %d\n" % (marker, accepted))
            sys.stdout.flush()
        return "250 Message accepted for delivery"


def main():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    controller = Controller(Sink(), hostname="127.0.0.1", port=port)
    controller.start()
    print("PORT %d" % port, flush=True)
    try:
        sys.stdin.read()  # until the benchmark closes the pipe
    except KeyboardInterrupt:
        pass
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
