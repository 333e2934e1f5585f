"""A real SMTP server (aiosmtpd) for the mail tests.

It listens on 127.0.0.1 on a port the system picks, prints that port on one line, and
writes each accepted message to OUT/<n>.eml with its envelope in OUT/<n>.json before it
answers 250, so the message is on disk by the time the client sees success. It stops when
its standard input closes, so it cannot outlive the test that started it.
"""

import argparse
import asyncio
import json
import os
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult


class Spool:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        envelope_info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "login": session.auth_data.login.decode() if session.authenticated else None,
        }
        for suffix, data in ((".eml", envelope.content), (".json", json.dumps(envelope_info).encode())):
            with open(base + suffix + ".part", "wb") as f:
                f.write(data)
            os.replace(base + suffix + ".part", base + suffix)
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--starttls", action="store_true", help="offer and require STARTTLS")
    parser.add_argument("--smtps", action="store_true", help="TLS from the first byte")
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login.decode() == args.user and auth_data.password.decode() == args.password
        # handled=False lets aiosmtpd answer 535 on a failure instead of staying silent.
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    spool = Spool(args.out)

    def factory():
        options = {"hostname": "relay.test"}
        if args.starttls:
            options.update(tls_context=context, require_starttls=True)
        if args.user:
            options.update(authenticator=authenticate, auth_required=True,
                           auth_require_tls=args.starttls or args.smtps)
        return SMTP(spool, **options)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", 0, ssl=context if args.smtps else None))
    print(server.sockets[0].getsockname()[1], flush=True)

    def wait_for_stdin_close():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_stdin_close, daemon=True).start()
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
