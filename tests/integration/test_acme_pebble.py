"""The certificate from an ACME authority: pebble (Debian's ACME test server) on loopback, with
dnsmasq as its DNS server saying that the server's host name is 127.0.0.1. The daemon orders a
certificate through the HTTP-01 challenge on its HttpPort and serves it with its chain on
STARTTLS, STLS, the implicit TLS ports and HTTPS, so that a client trusting only pebble's root
verifies the host name; a forced renewal replaces it for new connections while an open session
goes on with the old one; a challenge that fails keeps the certificate in use and logs what the
authority answered."""
import hashlib
import json
import os
import poplib
import signal
import smtplib
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

from larkspan import Daemon, free_port

HOST = "mail.office.test"
LARKSPANCTL = os.environ.get("LARKSPANCTL") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bin", "larkspanctl")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True, timeout=60)


def make_pebble_tls(folder):
    """A private CA and the certificate of pebble's own HTTPS listener on 127.0.0.1."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Test CA", cwd=folder)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "pebble.key", "-out", "pebble.csr", "-subj", "/CN=127.0.0.1", cwd=folder)
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "pebble.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "pebble.crt", "-days", "2", "-extfile", "san.ext", cwd=folder)


def wait_until(predicate, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


class AcmePebbleTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="acme-pebble-")
        self.addCleanup(self.work.cleanup)
        folder = self.work.name
        make_pebble_tls(folder)
        self.ca = os.path.join(folder, "ca.crt")
        self.http_port = free_port()
        self.acme_port = free_port()
        self.management_port = free_port()
        dns_port = free_udp_port()
        config = {"pebble": {
            "listenAddress": "127.0.0.1:%d" % self.acme_port,
            "managementListenAddress": "127.0.0.1:%d" % self.management_port,
            "certificate": os.path.join(folder, "pebble.crt"),
            "privateKey": os.path.join(folder, "pebble.key"),
            "httpPort": self.http_port, "tlsPort": free_port(),
            "ocspResponderURL": "", "externalAccountBindingRequired": False}}
        with open(os.path.join(folder, "pebble.json"), "w") as f:
            json.dump(config, f)
        self.dnsmasq = subprocess.Popen(
            ["/usr/sbin/dnsmasq", "--port=%d" % dns_port, "--listen-address=127.0.0.1",
             "--bind-interfaces", "--no-resolv", "--no-hosts", "--keep-in-foreground",
             "--conf-file=/dev/null", "--pid-file=", "--log-facility=-",
             "--address=/%s/127.0.0.1" % HOST],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self._end, self.dnsmasq)
        # Every challenge is really checked; no sleeping, no nonce refused at random, no
        # authorization reused (a renewal must answer its challenge again).
        env = dict(os.environ, PEBBLE_VA_NOSLEEP="1", PEBBLE_WFE_NONCEREJECT="0",
                   PEBBLE_AUTHZREUSE="0")
        env.pop("PEBBLE_VA_ALWAYS_VALID", None)
        self.pebble_log = open(os.path.join(folder, "pebble.log"), "wb")
        self.addCleanup(self.pebble_log.close)
        self.pebble = subprocess.Popen(
            ["pebble", "-config", os.path.join(folder, "pebble.json"),
             "-dnsserver", "127.0.0.1:%d" % dns_port],
            env=env, stdout=self.pebble_log, stderr=subprocess.STDOUT, cwd=folder)
        self.addCleanup(self._end, self.pebble)
        self.directory = "https://127.0.0.1:%d/dir" % self.acme_port
        trusted = ssl.create_default_context(cafile=self.ca)
        self.assertTrue(wait_until(lambda: self._answers(self.directory, trusted)), "pebble did not start")
        # pebble makes a new root at every start; the clients below trust only it.
        root = urllib.request.urlopen("https://127.0.0.1:%d/roots/0" % self.management_port,
                                      context=trusted, timeout=20).read()
        self.root = os.path.join(folder, "root.pem")
        with open(self.root, "wb") as f:
            f.write(root)

    @staticmethod
    def _answers(url, context):
        try:
            urllib.request.urlopen(url, context=context, timeout=5).read()
            return True
        except OSError:
            return False

    @staticmethod
    def _end(proc):
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def client_context(self):
        context = ssl.create_default_context(cafile=self.root)
        context.check_hostname = True
        return context

    def fingerprints(self, daemon):
        """The SHA-256 of the certificate each TLS service presents, each verified for HOST
        against pebble's root alone (the chain must come with it)."""
        context = self.client_context()
        seen = {}
        for name, port in (("smtps", self.smtps), ("pop3s", self.pop3s), ("https", self.https)):
            with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
                with context.wrap_socket(raw, server_hostname=HOST) as tls:
                    seen[name] = hashlib.sha256(tls.getpeercert(True)).hexdigest()
        smtp = smtplib.SMTP("127.0.0.1", daemon.smtp_port, timeout=20)
        smtp._host = HOST   # the name starttls verifies
        smtp.starttls(context=context)
        seen["starttls"] = hashlib.sha256(smtp.sock.getpeercert(True)).hexdigest()
        smtp.quit()
        pop = poplib.POP3("127.0.0.1", daemon.pop3_port, timeout=20)
        pop.host = HOST
        pop.stls(context=context)
        seen["stls"] = hashlib.sha256(pop.sock.getpeercert(True)).hexdigest()
        pop.quit()
        return seen

    def start_daemon(self):
        settings = {"HostName": HOST, "HttpPort": self.http_port,
                    "HttpsPort": self.https, "SmtpsPort": self.smtps, "Pop3sPort": self.pop3s,
                    "AcmeDirectory": self.directory, "AcmeEmail": "postmaster@office.test",
                    "AcmeTrustFile": self.ca}
        return Daemon(settings=settings, lists={("Domains", "Extensions"): ["office.test"]})

    def test_obtain_renew_and_fail(self):
        self.smtps, self.pop3s, self.https = free_port(), free_port(), free_port()
        daemon = self.start_daemon()
        self.addCleanup(daemon.dir.cleanup)
        self.addCleanup(daemon.stop)
        daemon.start()
        installed = "<ACME> New certificate for %s" % HOST
        self.assertTrue(daemon.wait_log(installed, timeout=90), "\n".join(daemon.log()))
        account_key = os.path.join(daemon.root, "larkspan-acme-account.key")
        self.assertEqual(os.stat(account_key).st_mode & 0o777, 0o600)
        first = self.fingerprints(daemon)
        self.assertEqual(len(set(first.values())), 1, first)

        # Renewal forced while a POP3S session stays open: new connections get the new
        # certificate, the open session goes on with the old one.
        context = self.client_context()
        open_session = context.wrap_socket(socket.create_connection(("127.0.0.1", self.pop3s), timeout=20),
                                           server_hostname=HOST)
        self.assertTrue(open_session.recv(1000).startswith(b"+OK"))
        result = subprocess.run([LARKSPANCTL, "-c:" + daemon.ini, "cert", "renew"],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(daemon.wait_log(installed, timeout=90, count=2), "\n".join(daemon.log()))
        second = self.fingerprints(daemon)
        self.assertEqual(len(set(second.values())), 1, second)
        self.assertNotEqual(second["smtps"], first["smtps"])
        open_session.sendall(b"CAPA\r\n")
        self.assertTrue(open_session.recv(1000).startswith(b"+OK"))
        self.assertEqual(hashlib.sha256(open_session.getpeercert(True)).hexdigest(), first["pop3s"])
        open_session.close()

        status = subprocess.run([LARKSPANCTL, "-c:" + daemon.ini, "cert", "status"],
                                capture_output=True, timeout=60, text=True)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn("ACME", status.stdout)
        self.assertIn(HOST, status.stdout)

        # The challenge fails: the web service now listens elsewhere than where the authority
        # looks. The certificate in use stays; the error line says what the authority answered.
        daemon.stop()
        with open(daemon.ini) as f:
            text = f.read()
        with open(daemon.ini, "w", newline="") as f:
            f.write(text.replace("HttpPort=%d" % self.http_port, "HttpPort=%d" % free_port()))
        moved = daemon.start()
        self.assertEqual(self.fingerprints(moved), second)
        moved.proc.send_signal(signal.SIGUSR2)
        self.assertTrue(moved.wait_log("<ACME> No new certificate:", timeout=90), "\n".join(moved.log()))
        failure = next(l for l in moved.log() if "<ACME> No new certificate:" in l)
        self.assertIn("the challenge for %s failed" % HOST, failure)
        self.assertIn("127.0.0.1", failure)
        self.assertEqual(self.fingerprints(moved), second)


if __name__ == "__main__":
    unittest.main()
