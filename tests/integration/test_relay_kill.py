"""The relay against kill -9: over many rounds the daemon is killed at a random moment while it
relays a queue of messages to a counting SMTP server, and started again. No recipient may be
lost: each one reaches the server, or, when the server refuses it, is named in a delivery
report in the sender's mailbox. A recipient may reach the server twice only when a kill fell
between the server's acceptance and the relay's record of it (the recipient was accepted and
was still waiting in the queue when the process died); those are counted and reported.

The seed (printed) decides the kill moments and the server's pace; RELAY_KILL_SEED and
RELAY_KILL_ROUNDS choose others."""
import collections
import os
import random
import re
import signal
import socket
import socketserver
import subprocess
import threading
import time
import unittest

from larkspan import Daemon, LARKSPAND

SEED = int(os.environ.get("RELAY_KILL_SEED", "20260301"))
ROUNDS = int(os.environ.get("RELAY_KILL_ROUNDS", "50"))
MESSAGES_PER_BATCH = 30
RECIPIENTS_PER_MESSAGE = 3


def bare(address):
    return address.strip().strip("<>").strip().lower()


class CountingServer(socketserver.ThreadingTCPServer):
    """An SMTP server that counts, per recipient, the messages it accepted. It refuses every
    recipient whose address begins with "refused", and hangs up after a refusal. It writes a
    message down before it answers 250 and then waits a moment, so that kills fall into the gap
    between its acceptance and the relay's record of it."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, rng):
        super().__init__(("127.0.0.1", 0), CountingHandler)
        self.rng = rng
        self.lock = threading.Lock()
        self.accepted = collections.Counter()
        self.active = 0

    def pause(self):
        with self.lock:
            return self.rng.uniform(0, 0.004)

    def wait_idle(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if self.active == 0:
                    return True
            time.sleep(0.01)
        return False


class CountingHandler(socketserver.StreamRequestHandler):
    def handle(self):
        server = self.server
        with server.lock:
            server.active += 1
        try:
            self.connection.settimeout(30)
            self.dialogue(server)
        except (OSError, ValueError):
            pass
        finally:
            with server.lock:
                server.active -= 1

    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")
        self.wfile.flush()

    def dialogue(self, server):
        self.reply("220 counting server")
        recipients = []
        while True:
            line = self.rfile.readline()
            if not line:
                return
            command = line.decode("latin-1").rstrip("\r\n")
            verb = command[:4].upper()
            if verb == "RCPT":
                address = bare(command.split(":", 1)[1])
                if address.startswith("refused"):
                    self.reply("550 5.1.1 <%s>: no such mailbox" % address)
                    return
                recipients.append(address)
                self.reply("250 OK")
            elif verb == "DATA":
                self.reply("354 go on")
                while True:
                    data = self.rfile.readline()
                    if not data:
                        return   # the relay died in the middle: nothing was accepted
                    if data == b".\r\n":
                        break
                with server.lock:
                    server.accepted.update(recipients)
                time.sleep(server.pause())
                self.reply("250 queued")
                recipients = []
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("250 OK")


def read_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")
    except FileNotFoundError:
        return []


def waiting_recipients(mail):
    """The recipients the queue still owes: every envelope recipient of a queue file that the
    file's state does not record as done."""
    queue = os.path.join(mail, "queue")
    waiting = collections.Counter()
    if not os.path.isdir(queue):
        return waiting
    for name in os.listdir(queue):
        path = os.path.join(queue, name)
        if not os.path.isfile(path) or not name.endswith(".eml"):
            continue
        done = {bare(l[5:]) for l in read_lines(os.path.join(queue, "state", name)) if l.startswith("Done:")}
        for line in read_lines(path):
            if line.lower().startswith("x-receiver:"):
                address = bare(line[11:])
                if address not in done:
                    waiting[address] += 1
            elif not line.lower().startswith("x-sender:"):
                break
    return waiting


def reported_recipients(mail):
    """Recipients named as failed in the delivery reports in alice's mailbox, with how often."""
    reported = collections.Counter()
    folder = os.path.join(mail, "alice")
    if not os.path.isdir(folder):
        return reported
    for name in os.listdir(folder):
        text = "\r\n".join(read_lines(os.path.join(folder, name)))
        for match in re.finditer(r"Final-Recipient: rfc822; (\S+)\r\nAction: failed", text):
            reported[bare(match.group(1))] += 1
    return reported


class RelayKillTest(unittest.TestCase):
    def test_kill_at_random_moments_loses_no_recipient(self):
        print("relay kill test: seed %d, %d rounds" % (SEED, ROUNDS), flush=True)
        rng = random.Random(SEED)
        server = CountingServer(random.Random(SEED + 1))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        daemon = Daemon(settings={"RelayMessages": 1, "HostName": "relay.here.test", "LogLevel": 0},
                        lists={("Domains", "Extensions"): ["here.test"],
                               ("Relay", "MxRecords"): ["*|127.0.0.1:%d" % server.server_address[1]]},
                        accounts=[("alice", "Alice", "secret")])
        self.addCleanup(daemon.dir.cleanup)
        mail = daemon.mail
        queue = os.path.join(mail, "queue")
        os.makedirs(queue)
        os.makedirs(os.path.join(mail, "alice"))

        expected = set()     # recipients the server must get
        refused = set()      # recipients the sender must hear of
        batches = 0

        def add_batch():
            nonlocal batches
            for n in range(MESSAGES_PER_BATCH):
                number = batches * MESSAGES_PER_BATCH + n
                recipients = ["m%dr%d@far%d.test" % (number, k, k) for k in range(RECIPIENTS_PER_MESSAGE)]
                expected.update(recipients)
                if n % 5 == 0:
                    recipients.insert(1, "refused%d@far.test" % number)
                    refused.add(recipients[1])
                text = "x-sender: <alice@here.test>\r\n" + "".join(
                    "x-receiver: <%s>\r\n" % r for r in recipients)
                text += "Received: from test\r\nSubject: message %d\r\n\r\nBody of message %d.\r\n" % (number, number)
                path = os.path.join(queue, "%032X.eml" % (number + 1))
                with open(path + ".part", "w", newline="") as f:
                    f.write(text)
                os.rename(path + ".part", path)
            batches += 1

        window = collections.Counter()   # kills that fell between the server's 250 and our record
        kills = 0
        kills_mid_queue = 0   # kills that left recipients waiting
        add_batch()
        for _ in range(ROUNDS):
            if not waiting_recipients(mail):
                add_batch()
            proc = subprocess.Popen([LARKSPAND, "-c:" + daemon.ini], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.0, 0.5))
            proc.send_signal(signal.SIGKILL)
            proc.wait(30)
            kills += 1
            self.assertTrue(server.wait_idle(), "the server still has connections open")
            waiting = waiting_recipients(mail)
            kills_mid_queue += 1 if waiting else 0
            with server.lock:
                accepted = set(server.accepted)
            for address in accepted & set(waiting):
                window[address] += 1

        # A last run without a kill empties the queue, and local delivery the drop folder.
        daemon.start()
        drop = os.path.join(mail, "drop")
        deadline = time.time() + 120
        while time.time() < deadline and (waiting_recipients(mail) or os.listdir(drop)):
            time.sleep(0.05)
        daemon.stop()
        self.assertEqual(waiting_recipients(mail), collections.Counter(), "\n".join(daemon.log()))
        self.assertEqual(os.listdir(drop), [])

        with server.lock:
            accepted = collections.Counter(server.accepted)
        reported = reported_recipients(mail)
        lost = sorted(r for r in expected if accepted[r] == 0)
        unreported = sorted(r for r in refused if reported[r] == 0)
        duplicates = sum(n - 1 for n in accepted.values() if n > 1)
        unexplained = sorted(r for r, n in accepted.items() if n - 1 > window[r])
        print("relay kill test: seed %d: %d kills (%d with recipients waiting), %d batches, "
              "%d recipients, %d deliveries, "
              "%d duplicates, %d kills in the window between acceptance and record, "
              "%d refused recipients reported %d times"
              % (SEED, kills, kills_mid_queue, batches, len(expected), sum(accepted.values()), duplicates,
                 sum(window.values()), len(refused), sum(reported[r] for r in refused)), flush=True)
        self.assertEqual(lost, [], "recipients lost")
        self.assertEqual(unreported, [], "refused recipients without a report")
        self.assertEqual(unexplained, [], "delivered twice without a kill in the window")
        self.assertFalse(set(reported) - refused, "a delivered recipient was reported as failed")
        self.assertEqual(set(accepted) - expected, set())
        self.assertEqual(os.listdir(os.path.join(queue, "state")), [])


if __name__ == "__main__":
    unittest.main()
