"""Real clients over TLS against a fresh daemon with no certificate configured: it makes its own
at the first start and logs its fingerprints, which msmtp and fetchmail pin. swaks, curl,
smtplib, poplib, msmtp, fetchmail and openssl s_client send and fetch over STARTTLS, STLS and
the implicit TLS ports. Afterwards the log file holds no password and no Base64 credential, a
POP3 client reads no blind copy's recipient, and the files the daemon made are its own."""
import base64
import getpass
import os
import poplib
import re
import shutil
import smtplib
import socket
import ssl
import stat
import subprocess
import tempfile
import unittest

from larkspan import Daemon, free_port

DOMAIN = "here.test"
ACCOUNTS = [("alice", "Alice", "Secret1"), ("bob", "Bob", "Hidden2")]
PASSWORDS = [p for _, _, p in ACCOUNTS]


def unverified():
    """A client context that accepts the daemon's self-signed certificate."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def message(subject, to="bob@" + DOMAIN):
    return ("From: alice@%s\r\nTo: %s\r\nSubject: %s\r\n\r\nSent over TLS.\r\n"
            % (DOMAIN, to, subject)).encode()


def credentials():
    """Every form a password or login of the accounts takes on the wire."""
    forms = []
    for user, _, password in ACCOUNTS:
        forms.append(password.encode())
        for raw in (user.encode(), password.encode(), b"\0%s\0%s" % (user.encode(), password.encode()),
                    b"%s\0%s\0%s" % (user.encode(), user.encode(), password.encode())):
            forms.append(base64.b64encode(raw).rstrip(b"="))
    return forms


class TlsClientsTest(unittest.TestCase):
    def setUp(self):
        self.smtps = free_port()
        self.pop3s = free_port()
        self.daemon = Daemon(settings={"SmtpsPort": self.smtps, "Pop3sPort": self.pop3s},
                             lists={("Domains", "Extensions"): [DOMAIN]}, accounts=ACCOUNTS)
        self.daemon.start()
        self.addCleanup(self.daemon.dir.cleanup)
        self.addCleanup(self.daemon.stop)
        self.assertTrue(self.daemon.wait_log("<SMTP> Server started on port %d." % self.smtps))
        line = next(l for l in self.daemon.log() if l.startswith("TLS certificate for "))
        m = re.match(r"TLS certificate for (\S+), SHA-256 fingerprint ([0-9A-F:]{95}), "
                     r"MD5 fingerprint ([0-9A-F:]{47})$", line)
        self.assertIsNotNone(m, line)
        self.sha256, self.md5 = m.group(2), m.group(3)
        self.work = tempfile.mkdtemp(prefix="tls-clients-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def tearDown(self):
        # Whatever logged in during the test: no password, no Base64 credential in the log.
        self.daemon.stop()
        with open(self.daemon.log_file, "rb") as f:
            logged = f.read()
        for secret in credentials():
            self.assertNotIn(secret, logged)

    def run_tool(self, args, **kwargs):
        result = subprocess.run(args, capture_output=True, timeout=120, **kwargs)
        self.assertEqual(result.returncode, 0, b"%s\n%s\n%s" % (" ".join(args).encode(),
                                                                 result.stdout, result.stderr))
        return result

    def delivered(self, user, count):
        files = self.daemon.wait_files(user, count)
        self.assertEqual(len(files), count)
        return files

    def test_swaks_with_starttls_and_on_connect_and_pipelining(self):
        common = ["swaks", "--helo", "swaks.test", "--from", "alice@" + DOMAIN,
                  "--to", "bob@" + DOMAIN, "--auth-user", "alice", "--auth-password", "Secret1",
                  "--timeout", "30"]
        self.run_tool(common + ["--server", "127.0.0.1:%d" % self.daemon.smtp_port, "--tls",
                                "--auth", "LOGIN", "--pipeline", "--header", "Subject: swaks tls"])
        self.run_tool(common + ["--server", "127.0.0.1:%d" % self.smtps, "--tlsc",
                                "--auth", "PLAIN", "--header", "Subject: swaks tlsc"])
        self.delivered("bob", 2)
        self.assertTrue(self.daemon.wait_log("<SMTP> TLS started (TLSv1.3", count=2))

    def test_curl_requires_tls_for_smtp_and_pop3(self):
        body = os.path.join(self.work, "mail.txt")
        with open(body, "wb") as f:
            f.write(message("curl"))
        for url in ("smtp://127.0.0.1:%d" % self.daemon.smtp_port, "smtps://127.0.0.1:%d" % self.smtps):
            self.run_tool(["curl", "-sS", "--max-time", "30", "--ssl-reqd", "-k", url,
                           "-u", "alice:Secret1", "--mail-from", "alice@" + DOMAIN,
                           "--mail-rcpt", "bob@" + DOMAIN, "--upload-file", body])
        self.delivered("bob", 2)
        for url in ("pop3://127.0.0.1:%d/1" % self.daemon.pop3_port, "pop3s://127.0.0.1:%d/1" % self.pop3s):
            fetched = self.run_tool(["curl", "-sS", "--max-time", "30", "--ssl-reqd", "-k", url,
                                     "-u", "bob:Hidden2"])
            self.assertIn(b"Subject: curl\r\n", fetched.stdout)
            self.assertTrue(fetched.stdout.startswith(b"Return-Path: <alice@here.test>\r\n"))

    def test_smtplib_and_poplib_switch_to_tls(self):
        with smtplib.SMTP("127.0.0.1", self.daemon.smtp_port, timeout=30) as smtp:
            smtp.ehlo("client.test")
            self.assertTrue(smtp.has_extn("starttls"))
            smtp.starttls(context=unverified())
            smtp.ehlo("client.test")
            self.assertFalse(smtp.has_extn("starttls"))
            smtp.login("alice", "Secret1")
            # smtplib declares SIZE by itself where the server offers it.
            self.assertEqual(smtp.sendmail("alice@" + DOMAIN, ["bob@" + DOMAIN], message("smtplib"),
                                           mail_options=["BODY=8BITMIME"]), {})
        [stored] = self.delivered("bob", 1)
        with open(stored, "rb") as f:
            self.assertTrue(f.read().startswith(b"x-sender: <alice@here.test>\r\n"
                                                b"x-receiver: <bob@here.test>\r\nReceived: "))
        pop = poplib.POP3("127.0.0.1", self.daemon.pop3_port, timeout=30)
        self.assertIn("STLS", pop.capa())
        pop.stls(unverified())
        pop.user("bob")
        pop.pass_("Hidden2")
        self.assertEqual(pop.stat()[0], 1)
        self.assertIn(b"Subject: smtplib", pop.retr(1)[1])
        pop.quit()

    def test_msmtp_pins_the_fingerprint_and_fetchmail_too(self):
        msmtprc = os.path.join(self.work, "msmtprc")
        with open(msmtprc, "w") as f:
            f.write("account default\nhost 127.0.0.1\nport %d\nfrom alice@%s\nauth on\n"
                    "user alice\npassword Secret1\ntls on\ntls_fingerprint %s\n"
                    % (self.daemon.smtp_port, DOMAIN, self.sha256))
        os.chmod(msmtprc, 0o600)
        self.run_tool(["msmtp", "-C", msmtprc, "bob@" + DOMAIN], input=message("msmtp"))
        self.delivered("bob", 1)

        # A wrong pin is refused: the pin is what makes the self-signed certificate trusted.
        with open(msmtprc, "a") as f:
            f.write("account wrong : default\ntls_fingerprint %s\n" % ("00:" * 31 + "00"))
        wrong = subprocess.run(["msmtp", "-C", msmtprc, "-a", "wrong", "bob@" + DOMAIN],
                               input=message("pin"), capture_output=True, timeout=120)
        self.assertNotEqual(wrong.returncode, 0)

        out = os.path.join(self.work, "fetched")
        rc = os.path.join(self.work, "fetchmailrc")
        with open(rc, "w") as f:
            f.write('poll 127.0.0.1 with proto POP3 port %d\n'
                    '  user "bob" there with password "Hidden2" is "%s" here\n'
                    '  options ssl no sslcertck sslfingerprint "%s" fetchall no keep no rewrite\n'
                    '  mda "cat >> %s"\n' % (self.pop3s, getpass.getuser(), self.md5, out))
        os.chmod(rc, 0o600)
        env = dict(os.environ, HOME=self.work, FETCHMAILHOME=self.work)
        self.run_tool(["fetchmail", "-f", rc, "--nosyslog", "--invisible", "-v"], env=env)
        with open(out, "rb") as f:
            self.assertIn(b"Subject: msmtp\n", f.read())
        self.assertEqual(self.daemon.eml_files("bob"), [])

    def test_openssl_s_client_sends_and_fetches(self):
        plain = base64.b64encode(b"\0alice\0Secret1").decode()
        dialogue = ("EHLO s-client.test\r\nAUTH PLAIN %s\r\nMAIL FROM:<alice@%s>\r\n"
                    "RCPT TO:<bob@%s>\r\nDATA\r\nSubject: s_client\r\n\r\nhello\r\n.\r\nQUIT\r\n"
                    % (plain, DOMAIN, DOMAIN))
        sent = self.run_tool(["openssl", "s_client", "-quiet", "-ign_eof", "-starttls", "smtp",
                              "-connect", "127.0.0.1:%d" % self.daemon.smtp_port],
                             input=dialogue.encode())
        self.assertIn(b"250 OK: Queued as: ", sent.stdout)
        self.assertIn(b"221 Bye", sent.stdout)
        self.delivered("bob", 1)
        fetched = self.run_tool(["openssl", "s_client", "-quiet", "-ign_eof",
                                 "-connect", "127.0.0.1:%d" % self.pop3s],
                                input=b"USER bob\r\nPASS Hidden2\r\nRETR 1\r\nQUIT\r\n")
        self.assertIn(b"Subject: s_client\r\n", fetched.stdout)
        self.assertIn(b"+OK session ended", fetched.stdout)

    def test_text_after_starttls_in_the_same_packet_gets_no_reply(self):
        with socket.create_connection(("127.0.0.1", self.daemon.smtp_port), timeout=30) as raw:
            reader = raw.makefile("rb")
            self.assertTrue(reader.readline().startswith(b"220 "))
            raw.sendall(b"EHLO client.test\r\n")
            while not reader.readline().startswith(b"250 "):
                pass
            raw.sendall(b"STARTTLS\r\nRSET\r\nMAIL FROM:<injected@evil.test>\r\n")
            self.assertEqual(reader.readline(), b"220 Ready to start TLS\r\n")
            with unverified().wrap_socket(raw, server_hostname="localhost") as tls:
                tls.sendall(b"QUIT\r\n")
                self.assertEqual(tls.makefile("rb").readline(), b"221 Bye\r\n")
        self.daemon.stop()
        self.assertFalse(any("injected@evil.test" in l for l in self.daemon.log()))

    def test_a_blind_copy_is_not_served_and_the_stored_file_stays(self):
        with smtplib.SMTP_SSL("127.0.0.1", self.smtps, timeout=30, context=unverified()) as smtp:
            smtp.login("alice", "Secret1")
            smtp.sendmail("alice@" + DOMAIN, ["alice@" + DOMAIN, "bob@" + DOMAIN],
                          message("plans", to="alice@" + DOMAIN))
        [bobs] = self.delivered("bob", 1)
        self.delivered("alice", 1)
        with open(bobs, "rb") as f:
            stored = f.read()
        self.assertIn(b"x-receiver: <bob@here.test>\r\n", stored)
        pop = poplib.POP3_SSL("127.0.0.1", self.pop3s, timeout=30, context=unverified())
        pop.user("alice")
        pop.pass_("Secret1")
        _, lines, octets = pop.retr(1)
        text = b"\r\n".join(lines) + b"\r\n"
        self.assertEqual(len(text), octets)
        self.assertEqual(pop.list()[1], [b"1 %d" % octets])
        self.assertNotIn(b"bob", text.lower())
        self.assertTrue(text.startswith(b"Return-Path: <alice@here.test>\r\nReceived: from "))
        pop.quit()
        with open(bobs, "rb") as f:
            self.assertEqual(f.read(), stored)

    def test_files_of_a_first_start_are_the_servers_own(self):
        root = self.daemon.root
        mode = lambda p: stat.S_IMODE(os.stat(p).st_mode)
        self.assertEqual(mode(os.path.join(root, "larkspan-tls.key")), 0o600)
        self.assertEqual(mode(os.path.join(root, "larkspan-tls.crt")), 0o644)
        self.assertEqual(mode(self.daemon.log_file), 0o640)
        self.assertEqual(mode(self.daemon.mail), 0o700)
        self.assertEqual(mode(self.daemon.mailbox("bob")), 0o700)
        with smtplib.SMTP("127.0.0.1", self.daemon.smtp_port, timeout=30) as smtp:
            smtp.sendmail("alice@" + DOMAIN, ["bob@" + DOMAIN], message("modes"))
        [stored] = self.delivered("bob", 1)
        self.assertEqual(mode(stored), 0o600)
        # The test wrote the settings file readable by all; the daemon warns and leaves it so.
        self.assertEqual(mode(self.daemon.ini), 0o644)
        self.assertTrue(self.daemon.wait_log(
            "Warning: other users of this machine can read the settings file %s" % self.daemon.ini))


if __name__ == "__main__":
    unittest.main()
