"""Shared harness for the tests that drive the real daemon with real clients.

Daemon() writes an INI file into a temporary folder (free loopback ports, its own mail folder,
log level 3), starts $LARKSPAND -c:FILE, collects its Server Log rows from standard output, and
stops it with SIGTERM. Every wait is bounded.
"""
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

LARKSPAND = os.environ.get("LARKSPAND") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bin", "larkspand")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def archive_text(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    n = len(data)
    if n < 255:
        head = struct.pack("<B", n)
    elif n < 0xFFFE:
        head = b"\xff" + struct.pack("<H", n)
    else:
        head = b"\xff\xff\xff" + struct.pack("<I", n)
    return head + data


def archive_count(count):
    return struct.pack("<H", count) if count < 0xFFFF else b"\xff\xff" + struct.pack("<I", count)


def string_array(items):
    """The stored image of a list of texts."""
    return archive_count(len(items)) + b"".join(archive_text(i) for i in items)


def accounts_blob(accounts):
    """The stored image of user accounts: (user, full name, password) triples."""
    return archive_count(len(accounts)) + b"".join(
        archive_text(u) + archive_text(f) + archive_text(p) for u, f, p in accounts)


def letters(data):
    """The INI letter coding of a binary value: low nibble first."""
    return "".join(chr(0x41 + (b & 0x0F)) + chr(0x41 + (b >> 4)) for b in data)


class Daemon:
    def __init__(self, settings=None, lists=None, accounts=None):
        self.dir = tempfile.TemporaryDirectory(prefix="larkspan-")
        self.root = self.dir.name
        self.mail = os.path.join(self.root, "mail") + "/"
        self.pop3_port = free_port()
        self.smtp_port = free_port()
        self.ini = os.path.join(self.root, "larkspan.ini")
        self.log_file = os.path.join(self.root, "larkmail.log")
        values = {"Port": self.pop3_port, "SmtpPort": self.smtp_port, "MailFolder": self.mail,
                  "LogLevel": 3, "LogPath": self.root}
        values.update(settings or {})
        sections = {"Settings": {k: str(v) for k, v in values.items()}}
        # lists: {(section, entry): [texts]}
        for (section, entry), items in (lists or {}).items():
            sections.setdefault(section, {})[entry] = letters(string_array(items))
        if accounts is not None:
            sections.setdefault("UserAccounts", {})["Users"] = letters(accounts_blob(accounts))
        with open(self.ini, "w", newline="") as f:
            for section, keys in sections.items():
                f.write("[%s]\r\n" % section)
                for k, v in keys.items():
                    f.write("%s=%s\r\n" % (k, v))
        self.proc = None
        self.lines = []
        self._lock = threading.Lock()

    def start(self, expect_running=True, open_files=None):
        """open_files: the daemon's open-file limit, soft and hard (as `ulimit -n` sets it)."""
        started = "<SMTP> Server started on port %d." % self.smtp_port
        # A restart on the same folders waits for its own start line, not an earlier one.
        before = sum(1 for l in self.log() if started in l)

        def limit_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
        self.proc = subprocess.Popen([LARKSPAND, "-c:" + self.ini], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     preexec_fn=limit_files if open_files else None)
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
        if expect_running:
            if not self.wait_log(started, count=before + 1):
                self.stop()
                raise RuntimeError("daemon did not start:\n" + "\n".join(self.lines))
        return self

    def _read(self, proc):
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            # Rows read "hh:mm:ss.zzz  [tid] message".
            m = re.match(r"^\d\d:\d\d:\d\d\.\d\d\d  \[\d+\] (.*)$", line)
            with self._lock:
                self.lines.append(m.group(1) if m else line)
        proc.stdout.close()

    def log(self):
        with self._lock:
            return list(self.lines)

    def wait_log(self, text, timeout=15, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if sum(1 for l in self.log() if text in l) >= count:
                return True
            time.sleep(0.02)
        return False

    def stop(self, timeout=15):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode if self.proc else None

    def kill(self):
        """Ends the daemon with SIGKILL, as a crash or a power cut would."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(15)

    def mailbox(self, user):
        return os.path.join(self.mail, user)

    def eml_files(self, folder):
        path = os.path.join(self.mail, folder)
        if not os.path.isdir(path):
            return []
        return sorted(os.path.join(path, n) for n in os.listdir(path) if n.endswith(".eml"))

    def wait_files(self, folder, count, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            files = self.eml_files(folder)
            if len(files) >= count:
                return files
            time.sleep(0.02)
        return self.eml_files(folder)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        self.dir.cleanup()
