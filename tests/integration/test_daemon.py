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
                self.assertNotEqual(d.proc.returncode, 0)
                self.assertTrue(d.wait_log("<SMTP> Server failed to start on port %d." % port))
            finally:
                d.stop()
                d.dir.cleanup()


if __name__ == "__main__":
    unittest.main()
