#!/usr/bin/python3
"""SMTP peer for the mail delivery tests: aiosmtpd with optional STARTTLS, AUTH PLAIN, LOGIN and
CRAM-MD5 for one account, a recipient that is refused, and every accepted message stored as JSON.

Prints "PORT <n>" once listening on 127.0.0.1 and exits when its standard input closes."""
import argparse
import asyncio
import email
import email.policy
import hmac
import json
import logging
import os
import secrets
import ssl
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--store", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--user", default="alice")
parser.add_argument("--password", default="s3cret pass")
parser.add_argument("--refuse-recipient", default="nobody@example.com")
args = parser.parse_args()
USER = args.user.encode()
PASSWORD = args.password.encode()


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
    if ok:
        session.mechanism = mechanism
    return AuthResult(success=ok, handled=False)


class Server(SMTP):
    async def auth_CRAM__MD5(self, _, params):
        challenge = f"<{secrets.token_hex(8)}@localhost>".encode()
        response = await self.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False)
        user, _, digest = response.partition(b" ")
        expected = hmac.new(PASSWORD, challenge, "md5").hexdigest().encode()
        ok = user == USER and hmac.compare_digest(digest, expected)
        if ok:
            self.session.mechanism = "CRAM-MD5"
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user, b""))


class Handler:
    count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == args.refuse_recipient:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        Handler.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "mechanism": getattr(session, "mechanism", None),
            "headers": {k: str(v) for k, v in message.items()},
            "raw_headers": raw.split(b"\r\n\r\n", 1)[0].decode("ascii", "replace"),
            "html": message.get_content() if message.get_content_type() == "text/html" else None,
            "max_line": max(len(line) for line in raw.split(b"\r\n")),
        }
        path = os.path.join(args.store, f"{Handler.count:04d}.json")
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        return "250 Message accepted"


def main():
    logging.disable(logging.CRITICAL)  # refused handshakes are expected here
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler()
    server = loop.run_until_complete(loop.create_server(
        lambda: Server(handler, tls_context=context, authenticator=authenticator,
                       auth_require_tls=False, hostname="localhost", loop=loop),
        "127.0.0.1", 0))
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)

    def stdin_ready():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.stop()
    loop.add_reader(sys.stdin.fileno(), stdin_ready)
    loop.run_forever()


main()
