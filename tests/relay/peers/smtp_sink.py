"""A real SMTP server for the relay client's tests: aiosmtpd on a loopback port that writes
each message it accepts to <folder>/<n>.msg as the envelope and the exact data it received.
Given a certificate and its key it offers STARTTLS, and the envelope tells whether the message
came over TLS. As a smart host it also takes a login: "auth=USER:PASSWORD" wants it (over TLS
only) before mail, "login-only" offers AUTH LOGIN alone, "implicit" speaks TLS from the first
byte instead of STARTTLS; the envelope then names the user who logged in.

Usage: smtp_sink.py PORT FOLDER [CERTIFICATE KEY [auth=USER:PASSWORD] [login-only] [implicit]].
Runs until it is terminated."""
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Sink:
    def __init__(self, folder, tls, implicit=False):
        self.folder = folder
        self.tls = tls
        self.implicit = implicit
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        head = "from: %s\nto: %s\n" % (envelope.mail_from, "|".join(envelope.rcpt_tos))
        if self.tls:
            head += "tls: %s\n" % ("yes" if session.ssl or self.implicit else "no")
        if session.authenticated:
            head += "login: %s\n" % session.auth_data.decode()
        head += "\n"
        path = os.path.join(self.folder, "%d.msg" % self.count)
        with open(path + ".part", "wb") as f:
            f.write(head.encode() + envelope.original_content)
        os.rename(path + ".part", path)
        return "250 Message accepted"


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    context = None
    if len(sys.argv) > 4:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    options = sys.argv[5:]
    smtp = {"tls_context": context, "require_starttls": False}
    for option in options:
        if option.startswith("auth="):
            user, password = option[5:].split(":", 1)

            def check(server, session, envelope, mechanism, data, user=user, password=password):
                ok = data.login.decode() == user and data.password.decode() == password
                return AuthResult(success=ok, handled=False, auth_data=data.login if ok else None)

            smtp.update(authenticator=check, auth_require_tls=True, auth_required=True)
        elif option == "login-only":
            smtp["auth_exclude_mechanism"] = ["PLAIN"]
    if "implicit" in options:
        # The whole connection is TLS, which aiosmtpd does not count for its AUTH rule.
        smtp.update(tls_context=None, auth_require_tls=False)
        controller = Controller(Sink(folder, True, implicit=True), hostname="127.0.0.1", port=port,
                                ssl_context=context, **smtp)
    else:
        controller = Controller(Sink(folder, context is not None), hostname="127.0.0.1", port=port,
                                **smtp)
    controller.start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    print("ready", flush=True)
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
