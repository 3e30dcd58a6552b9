"""Soak under abuse: larkspand on loopback with "ConnectionsLimit" above 1,000, and at once
1,000 idle connections, a client that sends one byte a second, a client that never reads the
message it asked for with RETR, 50 MB without a line end, 10,000 RCPT lines, and a login
guessing loop (five connections at a time, from an address of its own), and on the web port
slow HTTP clients (more than the web session limit) and oversized requests, while real clients (smtplib, poplib) send and fetch mail. Prints whether the
real clients' mail went through, the server's resident memory and thread count when idle, at
the peak and after the abusers left, and whether they came back to the idle figures.

Figures only: nothing here passes or fails. Run through bench/soak.sh, which raises the open
file limit first. Environment: LARKSPAND, SOAK_SECONDS [60], SOAK_IDLE [1000],
SOAK_LIMIT [1200] ("ConnectionsLimit"), SOAK_FLOOD [1024].

Then the flood row: a second larkspand with an open-file limit of 256 (soft and hard, as
`ulimit -n 256` leaves it) and its TLS ports open gets SOAK_FLOOD idle connections spread over
plain SMTP, plain POP3, SMTPS and POP3S from 127.0.0.3, while smtplib and poplib from 127.0.0.1
send and fetch; printed: whether it lived, what the real clients got during and after the
flood, and its thread count idle, at the peak and after.
"""
import resource
import ssl
import os
import poplib
import select
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
from larkspan import accounts_blob, free_port, letters, string_array  # noqa: E402

LARKSPAND = os.environ.get("LARKSPAND") or os.path.join(ROOT, "build", "bin", "larkspand")
SECONDS = int(os.environ.get("SOAK_SECONDS", "60"))
FLOOD = int(os.environ.get("SOAK_FLOOD", "1024"))
FLOOD_FILES = 256
IDLE = int(os.environ.get("SOAK_IDLE", "1000"))
LIMIT = int(os.environ.get("SOAK_LIMIT", "1200"))
BIG_MESSAGE = 20 * 1024 * 1024
GUESSERS = 5
SLOW_WEB = 40   # above the server's 32 web sessions


def status(pid):
    """Resident memory in KB and thread count of a process."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.split()[0] if value.split() else ""
    return int(values["VmRSS"]), int(values["Threads"])


def read_line(sock):
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data


class Soak:
    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="larkspan-soak-")
        root = self.dir.name
        self.mail = os.path.join(root, "mail")
        self.smtp_port = free_port()
        self.pop3_port = free_port()
        self.http_port = free_port()
        users = [("alice", "Alice", "secret"), ("bob", "Bob", "pw"), ("admin", "Admin", "s3cret")]
        ini = os.path.join(root, "larkspan.ini")
        with open(ini, "w", newline="") as f:
            f.write("[Settings]\r\nPort=%d\r\nSmtpPort=%d\r\nHttpPort=%d\r\nMailFolder=%s/\r\n"
                    "LogPath=%s\r\nConnectionsLimit=%d\r\nMaxConnectionsPerAddress=0\r\n"
                    "[Domains]\r\nExtensions=%s\r\n[UserAccounts]\r\n"
                    "Users=%s\r\n" % (self.pop3_port, self.smtp_port, self.http_port, self.mail,
                                      root, LIMIT,
                                      letters(string_array(["local.test"])),
                                      letters(accounts_blob(users))))
        # Bob's mailbox holds one large message for the client that never reads it.
        os.makedirs(os.path.join(self.mail, "bob"))
        with open(os.path.join(self.mail, "bob", "BIG.eml"), "wb") as f:
            f.write(b"x-sender: <a@local.test>\r\nx-receiver: <bob@local.test>\r\n\r\n")
            line = b"y" * 998 + b"\r\n"
            for _ in range(BIG_MESSAGE // len(line)):
                f.write(line)
        self.log = open(os.path.join(root, "server.log"), "wb")
        self.proc = subprocess.Popen([LARKSPAND, "-c:" + ini], stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.figures = {}
        self.samples = []

    def count(self, key, amount=1):
        with self.lock:
            self.figures[key] = self.figures.get(key, 0) + amount

    def wait_ready(self):
        deadline = time.time() + 15
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.smtp_port), timeout=1).close()
                socket.create_connection(("127.0.0.1", self.pop3_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("larkspand did not start")

    def sample(self):
        rss, threads = status(self.proc.pid)
        self.samples.append((time.time(), rss, threads))
        return rss, threads

    # --- the real clients -------------------------------------------------------------------

    def sender(self):
        number = 0
        while not self.stop.is_set():
            number += 1
            began = time.time()
            try:
                with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as smtp:
                    smtp.sendmail("bob@local.test", ["alice@local.test"],
                                  "Subject: soak %d\r\n\r\nhello %d\r\n" % (number, number))
                self.count("sent")
                with self.lock:
                    self.figures["send max s"] = max(self.figures.get("send max s", 0),
                                                     time.time() - began)
            except (OSError, smtplib.SMTPException) as error:
                self.count("send errors")
                self.figures["last send error"] = repr(error)
            self.stop.wait(0.5)

    def fetcher(self):
        while not self.stop.is_set():
            began = time.time()
            try:
                pop = poplib.POP3("127.0.0.1", self.pop3_port, timeout=30)
                pop.user("alice")
                pop.pass_("secret")
                count, _ = pop.stat()
                for number in range(1, count + 1):
                    pop.retr(number)
                    pop.dele(number)
                pop.quit()
                self.count("fetched", count)
                with self.lock:
                    self.figures["fetch max s"] = max(self.figures.get("fetch max s", 0),
                                                      time.time() - began)
            except (OSError, poplib.error_proto) as error:
                self.count("fetch errors")
                self.figures["last fetch error"] = repr(error)
            self.stop.wait(1)

    # --- the abusers ------------------------------------------------------------------------

    def idle_clients(self, holders):
        for i in range(IDLE):
            port = self.smtp_port if i % 2 == 0 else self.pop3_port
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=30)
                s.recv(100)
                holders.append(s)
            except OSError:
                self.count("idle refused")
        self.figures["idle connections"] = len(holders)

    def slow_client(self):
        try:
            s = socket.create_connection(("127.0.0.1", self.smtp_port), timeout=30)
            read_line(s)
            text = b"HELO slow\r\n" + b"NOOP\r\n" * 1000
            for byte in text:
                if self.stop.is_set():
                    break
                s.sendall(bytes([byte]))
                if byte == 10:
                    read_line(s)
                    self.count("slow client replies")
                self.stop.wait(1)
            s.close()
        except OSError as error:
            self.figures["slow client ended"] = repr(error)

    def non_reader(self, holders):
        s = socket.create_connection(("127.0.0.1", self.pop3_port), timeout=30)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        read_line(s)
        s.sendall(b"USER bob\r\nPASS pw\r\nRETR 1\r\n")
        holders.append(s)   # and never read again

    def no_line_end(self):
        sent = 0
        try:
            s = socket.create_connection(("127.0.0.1", self.smtp_port), timeout=30)
            read_line(s)
            chunk = b"x" * 65536
            while sent < 50 * 1024 * 1024 and not self.stop.is_set():
                s.sendall(chunk)
                sent += len(chunk)
            self.figures["50 MB client"] = "sent it all"
        except OSError:
            self.figures["50 MB client"] = "cut off after %d KB" % (sent // 1024)

    def many_recipients(self):
        try:
            s = socket.create_connection(("127.0.0.1", self.smtp_port), timeout=60)
            f = s.makefile("rb")
            f.readline()
            lines = [b"HELO many\r\n", b"MAIL FROM:<a@local.test>\r\n"]
            lines += [b"RCPT TO:<r%d@local.test>\r\n" % i for i in range(10000)]
            lines.append(b"QUIT\r\n")

            def write():
                s.sendall(b"".join(lines))
            writer = threading.Thread(target=write)
            writer.start()
            codes = {}
            for _ in range(len(lines)):
                code = f.readline()[:3].decode()
                codes[code] = codes.get(code, 0) + 1
            writer.join()
            self.figures["10,000 RCPT replies"] = ", ".join(
                "%s x %d" % (c, n) for c, n in sorted(codes.items()))
            s.close()
        except OSError as error:
            self.figures["10,000 RCPT replies"] = repr(error)

    def guesser(self):
        """Guesses passwords over GUESSERS connections at a time, from 127.0.0.2: the server
        slows each failed login down and refuses an address that keeps failing, and the real
        clients, from 127.0.0.1, must not share that address."""
        def one():
            while not self.stop.is_set():
                try:
                    s = socket.create_connection(("127.0.0.1", self.pop3_port), timeout=30,
                                                 source_address=("127.0.0.2", 0))
                except OSError:
                    self.count("guesser connect errors")
                    self.stop.wait(0.5)
                    continue
                try:
                    f = s.makefile("rb")
                    if not f.readline().startswith(b"+OK"):
                        self.count("guesser refused at connect")
                        self.stop.wait(0.2)
                        continue
                    self.count("guesser connections")
                    while not self.stop.is_set():
                        began = time.time()
                        s.sendall(b"USER admin\r\nPASS guess\r\n")
                        f.readline()
                        reply = f.readline()
                        if not reply.startswith(b"-ERR"):
                            break
                        self.count("login guesses")
                        with self.lock:
                            self.figures["guess max s"] = max(self.figures.get("guess max s", 0),
                                                              time.time() - began)
                except OSError:
                    pass
                finally:
                    s.close()

        threads = [threading.Thread(target=one) for _ in range(GUESSERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def web_abuser(self):
        """Slow HTTP clients, one byte a second and never a whole request, more of them than
        the web sessions allowed, and oversized requests in a loop: the web service must cut
        them off while the mail clients go on."""
        def slow():
            try:
                s = socket.create_connection(("127.0.0.1", self.http_port), timeout=60)
            except OSError:
                self.count("web slow connect errors")
                return
            try:
                for byte in b"GET / HTTP/1.1\r\nHost: soak\r\n" + b"X: y\r\n" * 1000:
                    # The answer comes before the close: read it before sending on.
                    if self.stop.is_set() or select.select([s], [], [], 0)[0]:
                        break
                    s.sendall(bytes([byte]))
                    self.stop.wait(1)
                else:
                    self.count("web slow never cut off")
            except OSError:
                pass
            try:
                reply = s.recv(100)
                self.count("web slow 408" if reply.startswith(b"HTTP/1.1 408") else "web slow closed")
            except OSError:
                self.count("web slow closed")
            s.close()

        def oversized():
            while not self.stop.is_set():
                try:
                    s = socket.create_connection(("127.0.0.1", self.http_port), timeout=30)
                    s.sendall(b"GET / HTTP/1.1\r\nHost: soak\r\nX: " + b"y" * 20000 + b"\r\n\r\n")
                    reply = s.recv(100)
                    self.count("web oversized %s" % reply[9:12].decode() if reply else "web oversized closed")
                    s.close()
                except OSError:
                    self.count("web oversized errors")
                self.stop.wait(0.2)

        threads = [threading.Thread(target=slow) for _ in range(SLOW_WEB)]
        threads.append(threading.Thread(target=oversized))
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    # --- the run ----------------------------------------------------------------------------

    def run(self):
        self.wait_ready()
        time.sleep(1)
        idle_rss, idle_threads = self.sample()
        print("larkspand pid %d, ConnectionsLimit %d; idle: %.1f MB resident, %d threads"
              % (self.proc.pid, LIMIT, idle_rss / 1024, idle_threads), flush=True)

        holders = []
        silent = []
        workers = [threading.Thread(target=t) for t in
                   (self.sender, self.fetcher, self.slow_client, self.no_line_end,
                    self.many_recipients, self.guesser, self.web_abuser)]
        workers.append(threading.Thread(target=self.idle_clients, args=(holders,)))
        workers.append(threading.Thread(target=self.non_reader, args=(silent,)))
        began = time.time()
        for w in workers:
            w.start()
        while time.time() - began < SECONDS:
            self.sample()
            time.sleep(0.5)
        during = len(self.samples)
        self.stop.set()
        for s in holders + silent:
            s.close()
        for w in workers:
            w.join(120)
        peak_rss = max(r for _, r, _ in self.samples)
        peak_threads = max(t for _, _, t in self.samples)

        # Back to idle: threads to the idle count, memory to within 5 MB of it, bounded wait.
        deadline = time.time() + 60
        while time.time() < deadline:
            rss, threads = self.sample()
            if threads <= idle_threads and rss <= idle_rss + 5 * 1024:
                break
            time.sleep(0.5)
        after_rss, after_threads = self.samples[-1][1], self.samples[-1][2]
        settled = self.samples[-1][0] - self.samples[during - 1][0]

        self.proc.terminate()
        self.proc.wait(30)
        delivered = len([n for n in os.listdir(os.path.join(self.mail, "alice"))]) \
            if os.path.isdir(os.path.join(self.mail, "alice")) else 0

        f = self.figures
        print("soak of %d s with %d idle connections, the abusers and the real clients:"
              % (SECONDS, f.get("idle connections", 0)))
        print("  real clients: %d messages sent (%d errors, slowest %.2f s), %d fetched "
              "(%d errors, slowest %.2f s), %d left in the mailbox"
              % (f.get("sent", 0), f.get("send errors", 0), f.get("send max s", 0),
                 f.get("fetched", 0), f.get("fetch errors", 0), f.get("fetch max s", 0),
                 delivered))
        for key in ("last send error", "last fetch error"):
            if key in f:
                print("  %s: %s" % (key, f[key]))
        print("  50 MB without a line end: %s" % f.get("50 MB client", "?"))
        print("  10,000 RCPT lines: %s" % f.get("10,000 RCPT replies", "?"))
        print("  login guessing (%d connections at a time): %d wrong passwords answered "
              "(slowest answer %.1f s) over %d connections; %d connections refused at connect"
              % (GUESSERS, f.get("login guesses", 0), f.get("guess max s", 0),
                 f.get("guesser connections", 0), f.get("guesser refused at connect", 0)))
        print("  slow client: %d replies at one byte a second" % f.get("slow client replies", 0))
        print("  HTTP: %d slow clients: %d cut off with 408, %d closed (over the web session "
              "limit, or after the run), %d never cut off; oversized requests: %s"
              % (SLOW_WEB, f.get("web slow 408", 0), f.get("web slow closed", 0),
                 f.get("web slow never cut off", 0),
                 ", ".join("%s x %d" % (k[15:], v) for k, v in sorted(f.items())
                           if k.startswith("web oversized")) or "none"))
        print("  resident memory: idle %.1f MB, peak %.1f MB, after %.1f MB"
              % (idle_rss / 1024, peak_rss / 1024, after_rss / 1024))
        print("  threads: idle %d, peak %d, after %d" % (idle_threads, peak_threads, after_threads))
        back = after_threads <= idle_threads and after_rss <= idle_rss + 5 * 1024
        print("  back to idle (threads, memory within 5 MB): %s, %.1f s after the abusers left"
              % ("yes" if back else "threads %s, memory no"
                 % ("yes" if after_threads <= idle_threads else "no"), settled))
        self.log.close()
        self.dir.cleanup()


def flood_row():
    """The flood row: idle connections on every port kind against a server whose open-file
    limit is 256. Figures only."""
    root = tempfile.TemporaryDirectory(prefix="larkspan-flood-")
    ports = [free_port() for _ in range(4)]   # SMTP, POP3, SMTPS, POP3S
    ini = os.path.join(root.name, "larkspan.ini")
    with open(ini, "w", newline="") as f:
        f.write("[Settings]\r\nSmtpPort=%d\r\nPort=%d\r\nSmtpsPort=%d\r\nPop3sPort=%d\r\n"
                "MailFolder=%s/mail/\r\nConnectionsLimit=5000\r\nMaxConnectionsPerAddress=0\r\n"
                "[Domains]\r\nExtensions=%s\r\n[UserAccounts]\r\nUsers=%s\r\n"
                % (ports[0], ports[1], ports[2], ports[3], root.name,
                   letters(string_array(["local.test"])),
                   letters(accounts_blob([("alice", "Alice", "secret")]))))

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (FLOOD_FILES, FLOOD_FILES))
    proc = subprocess.Popen([LARKSPAND, "-c:" + ini], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, preexec_fn=limit)
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE

    def real_round(secure):
        try:
            if secure:
                smtp = smtplib.SMTP_SSL("127.0.0.1", ports[2], timeout=20, context=context)
            else:
                smtp = smtplib.SMTP("127.0.0.1", ports[0], timeout=20)
            with smtp:
                smtp.sendmail("a@local.test", ["alice@local.test"], "Subject: f\r\n\r\nhi\r\n")
            pop = (poplib.POP3_SSL("127.0.0.1", ports[3], timeout=20, context=context) if secure
                   else poplib.POP3("127.0.0.1", ports[1], timeout=20))
            pop.user("alice")
            pop.pass_("secret")
            pop.stat()
            pop.quit()
            return True
        except (OSError, smtplib.SMTPException, poplib.error_proto):
            return False

    deadline = time.time() + 15
    while time.time() < deadline and not real_round(False):
        time.sleep(0.2)
    time.sleep(1)
    _, idle = status(proc.pid)
    stop = threading.Event()
    during = {"ok": 0, "refused": 0}

    def clients():
        while not stop.is_set():
            during["ok" if real_round(False) else "refused"] += 1
            stop.wait(0.2)
    worker = threading.Thread(target=clients)
    worker.start()
    held, failed, peak = [], 0, idle
    for i in range(FLOOD):
        try:
            held.append(socket.create_connection(("127.0.0.1", ports[i % 4]), timeout=5,
                                                 source_address=("127.0.0.3", 0)))
        except OSError:
            failed += 1
        if i % 64 == 0 and proc.poll() is None:
            peak = max(peak, status(proc.pid)[1])
    time.sleep(2)
    alive = proc.poll() is None
    if alive:
        peak = max(peak, status(proc.pid)[1])
    for s in held:
        s.close()
    stop.set()
    worker.join(120)
    after = idle
    deadline = time.time() + 60
    while alive and time.time() < deadline:
        after = status(proc.pid)[1]
        if after <= idle:
            break
        time.sleep(0.5)
    later = alive and real_round(False) and real_round(True)
    proc.terminate()
    proc.wait(30)
    print("flood of %d idle connections on SMTP, POP3, SMTPS and POP3S, open-file limit %d:"
          % (FLOOD, FLOOD_FILES))
    print("  server %s (exit %s); %d connects failed; real clients during it: %d rounds "
          "through, %d refused; after it: %s"
          % ("lived" if alive else "DIED", proc.returncode, failed, during["ok"],
             during["refused"], "plain and TLS through" if later else "FAILED"))
    print("  threads: idle %d, peak %d, after %d" % (idle, peak, after))
    root.cleanup()


if __name__ == "__main__":
    Soak().run()
    flood_row()
