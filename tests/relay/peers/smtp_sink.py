"""A real SMTP server for the relay client's tests: aiosmtpd on a loopback port that writes
each message it accepts to <folder>/<n>.msg as the envelope and the exact data it received.

Usage: smtp_sink.py PORT FOLDER. Runs until it is terminated."""
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        head = "from: %s\nto: %s\n\n" % (envelope.mail_from, "|".join(envelope.rcpt_tos))
        path = os.path.join(self.folder, "%d.msg" % self.count)
        with open(path + ".part", "wb") as f:
            f.write(head.encode() + envelope.original_content)
        os.rename(path + ".part", path)
        return "250 Message accepted"


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port)
    controller.start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    print("ready", flush=True)
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
