"""The daemon as an operator runs it: start on two ports, stop on SIGTERM, fail on a busy port."""
import socket
import unittest

from larkspan import Daemon


def read_line(sock):
    data = b""
    while not data.endswith(b"\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data.decode()


class DaemonTest(unittest.TestCase):
    def test_listens_on_both_ports_and_stops_on_sigterm(self):
        d = Daemon()
        with d:
            self.assertTrue(d.wait_log("<POP3> Server started on port %d." % d.pop3_port))
            for port, greeting in ((d.pop3_port, "+OK Larkspan Mail Server ready"),
                                   (d.smtp_port, "220 Larkspan Mail Server")):
                with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                    self.assertEqual(read_line(s), greeting + "\r\n")
            self.assertEqual(d.stop(), 0)
            with open(d.log_file, "rb") as f:
                content = f.read()
            self.assertIn(b"*** APPLICATION STARTED ***\r\n", content)
            self.assertTrue(content.endswith(b"*** APPLICATION STOPPED ***\r\n"), content[-200:])
            self.assertIn(b"Mail Server stopped.", content)

    def test_occupied_smtp_port_fails_with_nonzero_status(self):
        with socket.socket() as blocker:
            blocker.bind(("0.0.0.0", 0))
            blocker.listen(1)
            port = blocker.getsockname()[1]
            d = Daemon(settings={"SmtpPort": port})
            try:
                d.start(expect_running=False)
                d.proc.wait(15)
                self.assertEqual(d.proc.returncode, 1)
                self.assertTrue(d.wait_log("<SMTP> Server failed to start on port %d." % port))
                # The cause follows the failure line, and POP3 was closed again.
                lines = d.log()
                failure = lines.index("<SMTP> Server failed to start on port %d." % port)
                self.assertIn("in use", lines[failure + 1])
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", d.pop3_port), timeout=10).close()
            finally:
                d.stop()
                d.dir.cleanup()

    def test_second_daemon_on_the_same_settings_is_refused(self):
        first = Daemon()
        with first:
            second = Daemon()
            second.ini = first.ini
            try:
                second.start(expect_running=False)
                second.proc.wait(15)
                self.assertEqual(second.proc.returncode, 1)
                self.assertTrue(second.wait_log(
                    "Another Larkspan server uses these settings (process %d)." % first.proc.pid))
                self.assertFalse(any("APPLICATION" in l for l in second.log()))
            finally:
                second.stop()
                second.dir.cleanup()
            # The first one still serves.
            with socket.create_connection(("127.0.0.1", first.smtp_port), timeout=10) as s:
                self.assertEqual(read_line(s), "220 Larkspan Mail Server\r\n")


if __name__ == "__main__":
    unittest.main()
