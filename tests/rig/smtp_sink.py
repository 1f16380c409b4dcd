#!/usr/bin/python3
"""A local mail server for the tests, the benchmarks and the demo: aiosmtpd on 127.0.0.1.

Prints "PORT <n>" once listening. Runs until it is terminated or, when its standard input is a
pipe, until that closes.

  --store DIR            keeps every accepted message as DIR/NNNNNN.eml (as received) and
                         DIR/NNNNNN.json (envelope, TLS, authentication mechanism, headers, the
                         HTML body, the longest line), numbered from 000001
  --cert FILE --key FILE offers STARTTLS with this certificate
  --user U --password P  offers AUTH PLAIN, LOGIN and CRAM-MD5 for this one account
  --refuse-recipient A   answers RCPT TO:<A> with 550
  --report-marker RE     prints "ACCEPT <marker> <ns>" for every message: <ns> is CLOCK_MONOTONIC in
                         nanoseconds when its data has arrived (before the 250 reply), <marker> the
                         first group of the first match of RE in the message (raw, else in its
                         decoded parts, else in its subject), "-" when there is none
  --port N               listens on N instead of a free port
"""
import argparse
import asyncio
import email
import email.policy
import hmac
import json
import logging
import os
import re
import secrets
import signal
import ssl
import stat
import sys
import time

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


def marker_of(pattern, content):
    found = pattern.search(content)
    if found:
        return found.group(1).decode()
    message = email.message_from_bytes(content, policy=email.policy.default)
    for part in message.walk():
        if not part.is_multipart():
            found = pattern.search(part.get_payload(decode=True) or b"")
            if found:
                return found.group(1).decode()
    found = pattern.search(str(message.get("Subject", "")).encode())
    return found.group(1).decode() if found else "-"


def record_of(session, envelope):
    raw = envelope.original_content
    message = email.message_from_bytes(raw, policy=email.policy.default)
    return {
        "mail_from": envelope.mail_from,
        "rcpt_tos": envelope.rcpt_tos,
        "tls": session.ssl is not None,
        "mechanism": getattr(session, "mechanism", None),
        "headers": {k: str(v) for k, v in message.items()},
        "raw_headers": raw.split(b"\r\n\r\n", 1)[0].decode("ascii", "replace"),
        "html": message.get_content() if message.get_content_type() == "text/html" else None,
        "max_line": max(len(line) for line in raw.split(b"\r\n")),
    }


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


class Handler:
    def __init__(self, args):
        self.args = args
        self.marker = re.compile(args.report_marker.encode()) if args.report_marker else None
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == self.args.refuse_recipient:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        arrived = time.monotonic_ns()
        self.count += 1
        if self.args.store:
            stem = os.path.join(self.args.store, "%06d" % self.count)
            write_atomically(stem + ".json", json.dumps(record_of(session, envelope)).encode())
            write_atomically(stem + ".eml", envelope.original_content)
        if self.marker:
            sys.stdout.write("ACCEPT %s %d\n" % (marker_of(self.marker, envelope.original_content), arrived))
            sys.stdout.flush()
        return "250 Message accepted for delivery"


def account_checker(user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
        if ok:
            session.mechanism = mechanism
        return AuthResult(success=ok, handled=False)
    return authenticator


class Server(SMTP):
    """aiosmtpd's server with CRAM-MD5, which it lacks."""

    def __init__(self, *args, account=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.account = account

    async def auth_CRAM__MD5(self, _, params):
        if not self.account:
            return AuthResult(success=False)
        user, password = self.account
        challenge = f"<{secrets.token_hex(8)}@localhost>".encode()
        response = await self.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False)
        login, _, digest = response.partition(b" ")
        ok = login == user and hmac.compare_digest(digest, hmac.new(password, challenge, "md5").hexdigest().encode())
        if ok:
            self.session.mechanism = "CRAM-MD5"
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, b""))


def arguments():
    parser = argparse.ArgumentParser(description="A local mail server (aiosmtpd) for the tests, benchmarks and demo.")
    parser.add_argument("--store", help="folder for the received messages")
    parser.add_argument("--cert", help="certificate for STARTTLS")
    parser.add_argument("--key", help="its private key")
    parser.add_argument("--user", help="the one account AUTH accepts")
    parser.add_argument("--password", help="its password")
    parser.add_argument("--refuse-recipient", help="an address RCPT TO refuses with 550")
    parser.add_argument("--report-marker", help="prints ACCEPT <marker> <ns> per message")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    if bool(args.cert) != bool(args.key):
        parser.error("--cert and --key go together")
    if bool(args.user) != (args.password is not None):
        parser.error("--user and --password go together")
    return args


def stdin_is_pipe():
    try:
        return stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode)
    except (OSError, ValueError, AttributeError):
        return False


def main():
    args = arguments()
    if args.store:
        os.makedirs(args.store, exist_ok=True)
    logging.disable(logging.CRITICAL)  # refused handshakes and logins are expected here
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    account = (args.user.encode(), args.password.encode()) if args.user else None
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler(args)
    server = loop.run_until_complete(loop.create_server(
        lambda: Server(handler, tls_context=context, account=account,
                       authenticator=account_checker(*account) if account else None,
                       # Without an account AUTH is not offered: it would be offered only after
                       # STARTTLS, and a plain server has none.
                       auth_require_tls=account is None, hostname="localhost", loop=loop),
        "127.0.0.1", args.port))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, loop.stop)
    if stdin_is_pipe():
        def stdin_ready():
            if not os.read(sys.stdin.fileno(), 4096):
                loop.stop()
        loop.add_reader(sys.stdin.fileno(), stdin_ready)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
