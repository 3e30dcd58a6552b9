"""A flood of idle connections on every kind of port (plain SMTP, plain POP3, SMTPS, POP3S)
against a daemon whose open-file limit is 256, soft and hard, as `ulimit -n 256` leaves it:
four times that many connections from 127.0.0.2, none of which says a word, while smtplib and
poplib from 127.0.0.1 keep sending and fetching. The daemon must live through it, refuse what
it has no room for at accept, serve the real clients once the flood is gone, on every port,
and come back to its idle thread count. Every wait and every loop is bounded."""
import os
import poplib
import resource
import smtplib
import socket
import ssl
import threading
import time
import unittest

from larkspan import Daemon, free_port

OPEN_FILES = 256
FLOOD = 4 * OPEN_FILES
ACCOUNTS = [("alice", "Alice", "Secret1"), ("bob", "Bob", "Hidden2")]


def threads_of(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def unverified():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class FloodTest(unittest.TestCase):
    def setUp(self):
        # The flood's own sockets need room in this process.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4 * FLOOD and (hard == resource.RLIM_INFINITY or hard >= 4 * FLOOD):
            resource.setrlimit(resource.RLIMIT_NOFILE, (4 * FLOOD, hard))
        self.smtps = free_port()
        self.pop3s = free_port()
        # The limit is far above what the descriptors allow, and no cap per address: what holds
        # is the server's own reckoning of its descriptors.
        self.daemon = Daemon(settings={"SmtpsPort": self.smtps, "Pop3sPort": self.pop3s,
                                       "ConnectionsLimit": 5000, "MaxConnectionsPerAddress": 0,
                                       "Timeout": 600},
                             lists={("Domains", "Extensions"): ["local.test"]},
                             accounts=ACCOUNTS)
        self.daemon.start(open_files=OPEN_FILES)

    def tearDown(self):
        self.daemon.stop()
        self.daemon.dir.cleanup()

    def send(self, subject, secure=False):
        if secure:
            client = smtplib.SMTP_SSL("127.0.0.1", self.smtps, timeout=20, context=unverified())
        else:
            client = smtplib.SMTP("127.0.0.1", self.daemon.smtp_port, timeout=20)
        with client:
            client.sendmail("bob@local.test", ["alice@local.test"],
                            "Subject: %s\r\n\r\nhello\r\n" % subject)

    def fetch(self, secure=False):
        if secure:
            pop = poplib.POP3_SSL("127.0.0.1", self.pop3s, timeout=20, context=unverified())
        else:
            pop = poplib.POP3("127.0.0.1", self.daemon.pop3_port, timeout=20)
        pop.user("alice")
        pop.pass_("Secret1")
        count, _ = pop.stat()
        for number in range(1, count + 1):
            pop.retr(number)
            pop.dele(number)
        pop.quit()
        return count

    def real_clients(self, stop, figures):
        """smtplib and poplib at work during the flood: refusals are allowed, nothing else."""
        rounds = 0
        while not stop.is_set() and rounds < 200:
            rounds += 1
            try:
                self.send("during %d" % rounds)
                figures["sent"] += 1
            except (OSError, smtplib.SMTPException):
                figures["refused"] += 1
            try:
                figures["fetched"] += self.fetch()
            except (OSError, poplib.error_proto):
                figures["refused"] += 1
            stop.wait(0.2)

    def test_flood_on_every_port_kind(self):
        pid = self.daemon.proc.pid
        self.assertTrue(self.daemon.wait_log("Open-file limit %d: room for " % OPEN_FILES),
                        "\n".join(self.daemon.log()[:20]))
        self.send("before")
        self.assertEqual(self.fetch(), 1)
        idle = threads_of(pid)

        stop = threading.Event()
        figures = {"sent": 0, "fetched": 0, "refused": 0}
        worker = threading.Thread(target=self.real_clients, args=(stop, figures))
        worker.start()
        ports = [self.daemon.smtp_port, self.daemon.pop3_port, self.smtps, self.pop3s]
        flood = []
        failed = 0
        try:
            for i in range(FLOOD):
                try:
                    flood.append(socket.create_connection(
                        ("127.0.0.1", ports[i % 4]), timeout=5, source_address=("127.0.0.2", 0)))
                except OSError:
                    failed += 1
            self.assertIsNone(self.daemon.proc.poll(), "the daemon died in the flood")
            # Most of the flood was turned away at accept: on the plain ports with the refusal.
            self.assertTrue(self.daemon.wait_log("Connection denied: Too many users!"))
        finally:
            for s in flood:
                s.close()
            stop.set()
            worker.join(120)
        self.assertFalse(worker.is_alive())
        self.assertIsNone(self.daemon.proc.poll(), "the daemon died after the flood")
        self.assertLess(failed, FLOOD)

        # Once the flood is gone every session thread ends, with nothing left behind.
        deadline = time.time() + 60
        while time.time() < deadline and threads_of(pid) > idle:
            time.sleep(0.2)
        self.assertLessEqual(threads_of(pid), idle)

        # Real clients get through on every port kind.
        self.send("after, plain")
        self.send("after, over TLS", secure=True)
        fetched = self.fetch(secure=True)
        self.assertGreaterEqual(fetched, 2)
        self.send("last")
        self.assertEqual(self.fetch(), 1)
        self.assertEqual(self.daemon.stop(), 0)
        self.assertTrue(any("*** APPLICATION STOPPED ***" in l or "Mail Server stopped" in l
                            for l in self.daemon.log()))
        print("flood of %d on 4 ports under an open-file limit of %d: %d connects failed; "
              "during it %d sent, %d fetched, %d refused; threads idle %d"
              % (FLOOD, OPEN_FILES, failed, figures["sent"], figures["fetched"],
                 figures["refused"], idle))


if __name__ == "__main__":
    unittest.main()
