"""The SMTP service with clients written elsewhere: Python's smtplib, swaks and curl each log in
(or not) and send mail that lands in the right mailbox or in the relay queue."""
import os
import smtplib
import subprocess
import tempfile
import unittest

from larkspan import Daemon

DOMAINS = {("Domains", "Extensions"): ["local.test"]}
ACCOUNTS = [("alice", "Alice", "secret"), ("bob", "Bob", "pw2")]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SmtpClientsTest(unittest.TestCase):
    def setUp(self):
        self.daemon = Daemon(lists=DOMAINS, accounts=ACCOUNTS)
        self.daemon.start()

    def tearDown(self):
        self.daemon.stop()
        self.daemon.dir.cleanup()

    def connect(self):
        return smtplib.SMTP("127.0.0.1", self.daemon.smtp_port, local_hostname="client.test",
                            timeout=30)

    def test_smtplib_logs_in_and_sends_to_a_local_and_a_remote_recipient(self):
        message = ("From: alice@local.test\r\nTo: bob@local.test\r\nSubject: smtplib\r\n\r\n"
                   "Hello.\r\n.leading dot\r\n")
        with self.connect() as smtp:
            smtp.ehlo()
            # Its default choice here is PLAIN with the credentials on the AUTH line.
            self.assertEqual(smtp.login("alice", "secret")[0], 235)
            refused = smtp.sendmail("alice@local.test", ["bob@local.test", "carol@remote.test"],
                                    message)
            self.assertEqual(refused, {})
        [delivered] = self.daemon.wait_files("bob", 1)
        [queued] = self.daemon.wait_files("queue", 1)
        self.assertEqual(os.path.basename(delivered), os.path.basename(queued))
        content = read(delivered)
        self.assertTrue(content.startswith(
            b"x-sender: <alice@local.test>\r\nx-receiver: <bob@local.test>\r\n"
            b"x-receiver: <carol@remote.test>\r\nReceived: from client.test ([127.0.0.1])"),
            content)
        # smtplib dot-stuffed the line; the stored text keeps the stuffing.
        self.assertTrue(content.endswith(b"Subject: smtplib\r\n\r\nHello.\r\n..leading dot\r\n"),
                        content)
        self.assertEqual(self.daemon.eml_files("alice"), [])

    def test_smtplib_login_exchange_and_unauthenticated_remote_recipient(self):
        with self.connect() as smtp:
            smtp.ehlo()
            smtp.mail("x@remote.test")
            self.assertEqual(smtp.rcpt("carol@remote.test"),
                             (551, b"Client was not authenticated"))
            self.assertEqual(smtp.rcpt("alice@local.test")[0], 250)
            smtp.rset()
            # AUTH LOGIN with the user name on the AUTH line, then the classic exchange.
            smtp.user, smtp.password = "alice", "secret"
            code, _ = smtp.auth("LOGIN", smtp.auth_login, initial_response_ok=True)
            self.assertEqual(code, 235)
            smtp.ehlo()  # EHLO forgets the login
            code, _ = smtp.auth("LOGIN", smtp.auth_login, initial_response_ok=False)
            self.assertEqual(code, 235)
            # A second AUTH in the same login is out of sequence (RFC 4954).
            self.assertEqual(smtp.docmd("AUTH", "PLAIN")[0], 503)
            smtp.ehlo()
            with self.assertRaises(smtplib.SMTPAuthenticationError) as failed:
                smtp.password = "wrong"
                smtp.auth("PLAIN", smtp.auth_plain)
            self.assertEqual(failed.exception.smtp_code, 501)

    def swaks(self, mechanism, subject):
        result = subprocess.run(
            ["swaks", "--server", "127.0.0.1:%d" % self.daemon.smtp_port, "--helo", "swaks.test",
             "--auth", mechanism, "--auth-user", "bob", "--auth-password", "pw2",
             "--from", "bob@local.test", "--to", "alice@local.test",
             "--header", "Subject: " + subject, "--body", "Sent by swaks.",
             "--timeout", "30"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def test_swaks_with_auth_login_and_auth_plain(self):
        transcript = self.swaks("LOGIN", "swaks login")
        self.assertIn("235 Authentication successful.", transcript)
        transcript = self.swaks("PLAIN", "swaks plain")
        self.assertIn("235 Authentication successful.", transcript)
        files = self.daemon.wait_files("alice", 2)
        self.assertEqual(len(files), 2)
        subjects = sorted(b"swaks login" in read(f) and "login" or "plain" for f in files)
        self.assertEqual(subjects, ["login", "plain"])
        for f in files:
            self.assertIn(b"Sent by swaks.", read(f))

    def curl(self, *args):
        with tempfile.NamedTemporaryFile("wb", suffix=".txt", delete=False) as f:
            f.write(b"From: bob@local.test\r\nSubject: curl\r\n\r\nUploaded by curl.\r\n")
            upload = f.name
        try:
            return subprocess.run(
                ["curl", "--silent", "--show-error", "--max-time", "30",
                 "smtp://127.0.0.1:%d/curl.test" % self.daemon.smtp_port,
                 "--mail-from", "bob@local.test", "--upload-file", upload] + list(args),
                capture_output=True, text=True, timeout=60)
        finally:
            os.unlink(upload)

    def test_curl_upload_with_and_without_login(self):
        result = self.curl("--mail-rcpt", "alice@local.test")
        self.assertEqual(result.returncode, 0, result.stderr)
        [delivered] = self.daemon.wait_files("alice", 1)
        content = read(delivered)
        self.assertIn(b"Received: from curl.test ([127.0.0.1])", content)
        self.assertTrue(content.endswith(b"Subject: curl\r\n\r\nUploaded by curl.\r\n"), content)

        # A remote recipient is refused without a login and accepted with one.
        result = self.curl("--mail-rcpt", "carol@remote.test")
        self.assertNotEqual(result.returncode, 0)
        result = self.curl("--mail-rcpt", "carol@remote.test", "--user", "bob:pw2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.daemon.wait_files("queue", 1)), 1)


if __name__ == "__main__":
    unittest.main()
