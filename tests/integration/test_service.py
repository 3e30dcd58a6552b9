"""larkspand as a systemd service: it reports ready (sd_notify) only once every port listens, and
never after a failed start."""
import os
import signal
import socket
import tempfile
import unittest

from larkspan import Daemon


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


if __name__ == "__main__":
    unittest.main()
