"""larkspand as a systemd service: it reports ready (sd_notify) only once every port listens, and
never after a failed start; the installed unit and logrotate snippet name the programs and the
settings under the prefix installed to; and the unit passes systemd-analyze verify."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from larkspan import LARKSPAND, Daemon

BUILD = os.path.dirname(os.path.dirname(os.path.abspath(LARKSPAND)))


class NotifySocket:
    """The service manager's end of the readiness protocol: a datagram socket named by
    NOTIFY_SOCKET in the daemon's environment."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="larkspan-notify-")
        self.path = os.path.join(self.dir.name, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.saved = os.environ.get("NOTIFY_SOCKET")
        os.environ["NOTIFY_SOCKET"] = self.path

    def receive(self, timeout=15):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(4096).decode()
        except (socket.timeout, BlockingIOError):
            return None

    def close(self):
        if self.saved is None:
            os.environ.pop("NOTIFY_SOCKET", None)
        else:
            os.environ["NOTIFY_SOCKET"] = self.saved
        self.sock.close()
        self.dir.cleanup()


def greeting(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        return s.makefile("rb").readline()


class ReadinessTest(unittest.TestCase):
    def setUp(self):
        self.notify = NotifySocket()
        self.addCleanup(self.notify.close)

    def test_ready_once_both_ports_listen_and_stopping_at_the_end(self):
        d = Daemon()
        self.addCleanup(d.dir.cleanup)
        self.addCleanup(d.stop)
        d.start(expect_running=False)
        self.assertEqual(self.notify.receive(), "READY=1", d.log())
        # Ready means listening: both ports answer at once, with no waiting.
        self.assertTrue(greeting(d.pop3_port).startswith(b"+OK"))
        self.assertTrue(greeting(d.smtp_port).startswith(b"220 "))
        d.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.notify.receive(), "STOPPING=1")
        self.assertEqual(d.proc.wait(15), 0)

    def test_failed_start_exits_1_without_ready(self):
        with socket.socket() as blocker:
            blocker.bind(("0.0.0.0", 0))
            blocker.listen(1)
            d = Daemon(settings={"SmtpPort": blocker.getsockname()[1]})
            self.addCleanup(d.dir.cleanup)
            self.addCleanup(d.stop)
            d.start(expect_running=False)
            self.assertEqual(d.proc.wait(15), 1)
        # Whatever it sent is queued by now.
        self.assertIsNone(self.notify.receive(timeout=0))


class InstalledFilesTest(unittest.TestCase):
    def install(self, prefix, destdir=None):
        """cmake --install of the server's files; returns the root they landed under."""
        environment = dict(os.environ)
        if destdir:
            environment["DESTDIR"] = destdir
        done = subprocess.run(["cmake", "--install", BUILD, "--component", "server",
                               "--prefix", prefix], env=environment, capture_output=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        return destdir or ""

    def lines(self, path):
        with open(path) as f:
            return [line.strip() for line in f]

    def test_unit_and_logrotate_name_the_installed_programs_and_settings(self):
        work = tempfile.mkdtemp(prefix="larkspan-install-")
        self.addCleanup(shutil.rmtree, work)
        local = os.path.join(work, "local")
        # (prefix, DESTDIR, settings folder): /usr keeps its settings in /etc, as packages do.
        for prefix, destdir, etc in (("/usr", os.path.join(work, "staged"), "/etc"),
                                     (local, None, local + "/etc")):
            with self.subTest(prefix=prefix):
                root = self.install(prefix, destdir)
                settings = etc + "/larkspan/larkspan.ini"
                unit = self.lines(root + prefix + "/lib/systemd/system/larkspand.service")
                for line in ("ExecStart=%s/bin/larkspand -c:%s" % (prefix, settings),
                             "ExecReload=%s/bin/larkspanctl -c:%s reload" % (prefix, settings),
                             "ReadWritePaths=%s/larkspan" % etc):
                    self.assertIn(line, unit)
                rotate = self.lines(root + etc + "/logrotate.d/larkspan-server")
                self.assertIn("%s/bin/larkspanctl -c:%s reload >/dev/null 2>&1 || true"
                              % (prefix, settings), rotate)
                for path in ("bin/larkspand", "bin/larkspanctl", "share/larkspan/larkspan.ini",
                             "share/larkspan/help/index.html"):
                    self.assertTrue(os.path.isfile(root + prefix + "/" + path), path)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_unit_passes_systemd_analyze_verify(self):
        # Installed under a prefix of its own, so that the programs it names exist.
        prefix = tempfile.mkdtemp(prefix="larkspan-unit-")
        self.addCleanup(shutil.rmtree, prefix)
        self.install(prefix)
        unit = os.path.join(prefix, "lib", "systemd", "system", "larkspand.service")
        done = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True,
                              timeout=120)
        report = done.stdout.decode() + done.stderr.decode()
        self.assertEqual(done.returncode, 0, report)
        self.assertNotIn("larkspand.service:", report)


if __name__ == "__main__":
    unittest.main()
