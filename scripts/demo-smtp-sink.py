#!/usr/bin/python3
"""The demo's mail server: accepts every message on 127.0.0.1 and stores each as an .eml file.

Prints "PORT <n>" once listening and runs until it is terminated."""
import argparse
import asyncio
import os
import time

from aiosmtpd.controller import Controller

parser = argparse.ArgumentParser()
parser.add_argument("--store", required=True, help="folder for the received messages")
parser.add_argument("--port", type=int, default=0)
args = parser.parse_args()
os.makedirs(args.store, exist_ok=True)


class Store:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(args.store, "%03d.eml" % self.count)
        with open(name + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(name + ".tmp", name)
        return "250 Message accepted for delivery"


port = args.port
if port == 0:
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
controller = Controller(Store(), hostname="127.0.0.1", port=port)
controller.start()
print("PORT %d" % port, flush=True)
try:
    while True:
        time.sleep(3600)
except KeyboardInterrupt:
    pass
finally:
    controller.stop()
