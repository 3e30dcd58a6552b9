"""A real SMTP server for the relay client's tests: aiosmtpd on a loopback port that writes
each message it accepts to <folder>/<n>.msg as the envelope and the exact data it received.
Given a certificate and its key it offers STARTTLS, and the envelope tells whether the message
came over TLS.

Usage: smtp_sink.py PORT FOLDER [CERTIFICATE KEY]. Runs until it is terminated."""
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, folder, tls):
        self.folder = folder
        self.tls = tls
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        head = "from: %s\nto: %s\n" % (envelope.mail_from, "|".join(envelope.rcpt_tos))
        if self.tls:
            head += "tls: %s\n" % ("yes" if session.ssl else "no")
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
    controller = Controller(Sink(folder, context is not None), hostname="127.0.0.1", port=port,
                            tls_context=context, require_starttls=False)
    controller.start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    print("ready", flush=True)
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
