"""Mail to remote domains through a smart host that wants a login over TLS: aiosmtpd on a
loopback port standing for port 587, offering STARTTLS and AUTH only over TLS. The message
arrives after the login; the log never holds the password; a certificate that cannot be
trusted keeps the message in the queue for its next try."""
import base64
import hashlib
import os
import smtplib
import ssl
import subprocess
import tempfile
import time
import unittest

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

from larkspan import Daemon, free_port

ACCOUNTS = [("alice", "Alice", "secret")]
LOCAL = {("Domains", "Extensions"): ["here.test"]}
USER = "office@provider.test"
PASSWORD = "Pr0vider pass!"


class Provider:
    """Takes mail only from a session that logged in as USER."""

    def __init__(self):
        self.messages = []
        self.logins = []

    def authenticate(self, server, session, envelope, mechanism, data):
        ok = data.login.decode() == USER and data.password.decode() == PASSWORD
        self.logins.append((mechanism, ok, session.ssl is not None))
        return AuthResult(success=ok, handled=False, auth_data=data.login if ok else None)

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((session.auth_data.decode(), envelope.mail_from,
                              list(envelope.rcpt_tos), envelope.original_content))
        return "250 Message accepted"


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """A test authority and a certificate it signed for "localhost"; returns their paths and
    the SHA-256 fingerprint of the server's certificate as the log shows ours."""
    ca_key, ca, key, csr, crt = (os.path.join(folder, n) for n in ("ca.key", "ca.crt", "s.key", "s.csr", "s.crt"))
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-subj", "/CN=Test Authority", "-days", "2", "-keyout", ca_key, "-out", ca)
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-subj", "/CN=localhost", "-keyout", key, "-out", csr)
    extensions = os.path.join(folder, "ext.cnf")
    with open(extensions, "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", extensions, "-out", crt)
    with open(crt) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    pin = ":".join("%02X" % b for b in hashlib.sha256(der).digest())
    return ca, crt, key, pin


def wait_for(predicate, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def send(daemon, recipients):
    with smtplib.SMTP("127.0.0.1", daemon.smtp_port, timeout=15) as client:
        client.ehlo("client.here.test")
        client.login("alice", "secret")
        client.sendmail("alice@here.test", recipients,
                        "From: alice@here.test\r\nSubject: via the provider\r\n\r\nHello.\r\n")


class SmartHostTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="larkspan-smarthost-")
        self.addCleanup(self.folder.cleanup)
        self.ca, crt, key, self.pin = make_certificates(self.folder.name)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(crt, key)
        self.provider = Provider()
        self.controller = Controller(self.provider, hostname="127.0.0.1", port=free_port(),
                                     tls_context=context, require_starttls=True,
                                     auth_require_tls=True, auth_required=True,
                                     authenticator=self.provider.authenticate)
        self.controller.start()
        self.addCleanup(self.controller.stop)

    def run_daemon(self, record):
        lists = dict(LOCAL)
        lists[("Relay", "MxRecords")] = [record]
        return Daemon(settings={"RelayMessages": 1, "HostName": "relay.here.test",
                                "DNSServer": "127.0.0.1:%d" % free_port()},
                      lists=lists, accounts=ACCOUNTS)

    def assert_no_password(self, daemon):
        secrets = [PASSWORD, base64.b64encode(PASSWORD.encode()).decode(),
                   base64.b64encode(b"\0" + USER.encode() + b"\0" + PASSWORD.encode()).decode()]
        with open(daemon.log_file, encoding="utf-8", errors="replace") as f:
            written = f.read()
        for secret in secrets:
            self.assertNotIn(secret, written)
            self.assertFalse([l for l in daemon.log() if secret in l])

    def test_mail_arrives_after_a_login_over_starttls_and_the_log_holds_no_password(self):
        record = "*|127.0.0.1:%d|%s|%s|%s" % (self.controller.port, USER, PASSWORD, self.pin)
        with self.run_daemon(record) as d:
            send(d, ["bob@far.test"])
            self.assertTrue(wait_for(lambda: len(self.provider.messages) == 1), "\n".join(d.log()))
            self.assertTrue(wait_for(lambda: d.eml_files("queue") == [], timeout=30), "\n".join(d.log()))
            login, sender, recipients, content = self.provider.messages[0]
            self.assertEqual((login, sender, recipients), (USER, "alice@here.test", ["bob@far.test"]))
            self.assertIn(b"Subject: via the provider", content)
            self.assertEqual(self.provider.logins, [("PLAIN", True, True)])
            self.assertIn("<RELAY> AUTH PLAIN ****", d.log())
            self.assertEqual(d.eml_files("badmail"), [])
            self.assertEqual(d.eml_files("alice"), [])
            self.assert_no_password(d)

    def test_certificate_checked_by_a_trusted_authority_and_the_host_name(self):
        # The daemon trusts the test authority alone (OpenSSL reads SSL_CERT_FILE).
        os.environ["SSL_CERT_FILE"] = self.ca
        self.addCleanup(os.environ.pop, "SSL_CERT_FILE")
        # Reached as "localhost", the name in the certificate: the mail arrives.
        with self.run_daemon("*|localhost:%d|%s|%s" % (self.controller.port, USER, PASSWORD)) as d:
            send(d, ["carol@far.test"])
            self.assertTrue(wait_for(lambda: len(self.provider.messages) == 1), "\n".join(d.log()))
            self.assert_no_password(d)
        # Reached by its address, which the certificate does not name: no login, the message
        # waits in the queue for its next try, and the log says why.
        with self.run_daemon("*|127.0.0.1:%d|%s|%s" % (self.controller.port, USER, PASSWORD)) as d:
            send(d, ["dave@far.test"])
            self.assertTrue(d.wait_log("is not trusted", timeout=60), "\n".join(d.log()))
            self.assertTrue(d.wait_log("<RELAY> Finished delivery of mail.", timeout=30), "\n".join(d.log()))
            self.assertEqual(len(d.eml_files("queue")), 1, "\n".join(d.log()))
            self.assertEqual(d.eml_files("badmail"), [])
            self.assertEqual(d.eml_files("alice"), [])
            self.assert_no_password(d)
        self.assertEqual(len(self.provider.messages), 1)
        self.assertEqual([l[0] for l in self.provider.logins], ["PLAIN"])


if __name__ == "__main__":
    unittest.main()
