"""The checks of mail from unauthenticated clients, driven from outside: the daemon asks a
dnsmasq on loopback (SPF, DMARC and block list records), a silent DNS server, and Debian's
rspamd started with a private configuration. Python's smtplib is the sending client; the test
client comes from 127.0.0.1, so "TrustedNetworks" is emptied to have it checked."""
import base64
import os
import smtplib
import socket
import subprocess
import tempfile
import time
import unittest

from larkspan import Daemon, free_port

try:
    import dkim
except ImportError:   # python3-dkim
    dkim = None

ACCOUNTS = [("alice", "Alice", "secret")]
LOCAL = {("Domains", "Extensions"): ["here.test"]}
DNSMASQ = "/usr/sbin/dnsmasq"
RSPAMD = "/usr/bin/rspamd"

# name -> TXT records; the test client is 127.0.0.1.
TXT = {
    "pass.test": "v=spf1 ip4:127.0.0.1 -all",
    "fail.test": "v=spf1 -all",
    "softfail.test": "v=spf1 ~all",
    "neutral.test": "v=spf1 ?all",
    "include.test": "v=spf1 include:pass.test -all",
    "redirect.test": "v=spf1 redirect=pass.test",
    "_dmarc.pass.test": "v=DMARC1; p=reject",
    "_dmarc.bank.test": "v=DMARC1; p=reject",
    "bank.test": "v=spf1 ip4:192.0.2.1 -all",
    "_dmarc.shop.test": "v=DMARC1; p=quarantine",
    "shop.test": "v=spf1 ip4:192.0.2.1 -all",
    "1.0.0.127.bl.test": "Listed for testing: see http://bl.test/",
}
# A chain of includes one deeper than the 10 DNS lookups SPF allows.
for n in range(12):
    TXT["d%d.deep.test" % n] = "v=spf1 include:d%d.deep.test -all" % (n + 1)
TXT["d12.deep.test"] = "v=spf1 ip4:127.0.0.1 -all"
HOSTS = {"1.0.0.127.bl.test": "127.0.0.2", "1.0.0.127.err.test": "127.255.255.254",
         "none.test": "192.0.2.9"}


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dkim_key():
    """A fresh RSA key: the private key in PEM and the DNS record of its public half."""
    private = subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"],
                             check=True, capture_output=True).stdout
    public = subprocess.run(["openssl", "pkey", "-pubout", "-outform", "DER"], input=private,
                            check=True, capture_output=True).stdout
    return private, "v=DKIM1; k=rsa; p=" + base64.b64encode(public).decode()


def start_dnsmasq(port):
    args = [DNSMASQ, "--port=%d" % port, "--listen-address=127.0.0.1", "--bind-interfaces",
            "--no-resolv", "--no-hosts", "--keep-in-foreground", "--conf-file=/dev/null",
            "--pid-file=", "--local=/test/"]
    args += ["--txt-record=%s,%s" % (name, text) for name, text in TXT.items()]
    args += ["--host-record=%s,%s" % (name, address) for name, address in HOSTS.items()]
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_dns(port, timeout=15):
    """Waits until dnsmasq answers a query (an A question for none.test)."""
    query = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x04none\x04test\x00\x00\x01\x00\x01"
    deadline = time.time() + timeout
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        while time.time() < deadline:
            s.sendto(query, ("127.0.0.1", port))
            try:
                s.recv(512)
                return True
            except socket.timeout:
                pass
    return False


def message(sender_header, subject="check"):
    return ("From: %s\r\nTo: alice@here.test\r\nSubject: %s\r\n\r\nHello.\r\n"
            % (sender_header, subject))


def send(daemon, mail_from, from_header, subject="check"):
    """Sends one message; returns (code, text) of the refusal, or (250, b"") when taken."""
    with smtplib.SMTP("127.0.0.1", daemon.smtp_port, timeout=60) as client:
        client.ehlo("client.example.test")
        try:
            client.sendmail(mail_from, ["alice@here.test"], message(from_header, subject))
        except smtplib.SMTPDataError as e:
            return e.smtp_code, e.smtp_error
        except smtplib.SMTPRecipientsRefused as e:
            code, text = e.recipients["alice@here.test"]
            return code, text
    return 250, b""


class MailChecksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.private_key, record = dkim_key()
        TXT["sel._domainkey.signed.test"] = record
        TXT["_dmarc.signed.test"] = "v=DMARC1; p=reject"

    def setUp(self):
        if not os.path.exists(DNSMASQ):
            self.skipTest("dnsmasq is not installed")
        self.dns_port = free_udp_port()
        self.dnsmasq = start_dnsmasq(self.dns_port)
        self.addCleanup(self._stop, self.dnsmasq)
        self.assertTrue(wait_for_dns(self.dns_port), "dnsmasq did not answer")

    def _stop(self, proc):
        proc.terminate()
        proc.wait(10)

    def daemon(self, **settings):
        values = {"DNSServer": "127.0.0.1:%d" % self.dns_port, "HostName": "mx.here.test",
                  "TrustedNetworks": ""}
        values.update(settings)
        d = Daemon(settings=values, lists=LOCAL, accounts=ACCOUNTS)
        os.makedirs(d.mailbox("alice"))
        return d

    def delivered(self, d, folder, count):
        files = d.wait_files(folder, count)
        self.assertEqual(len(files), count, "\n".join(d.log()))
        with open(sorted(files, key=os.path.getmtime)[-1], "rb") as f:
            return f.read()

    def test_spf_table_dmarc_and_results_field(self):
        cases = [("a@pass.test", b"spf=pass"), ("a@fail.test", b"spf=fail"),
                 ("a@softfail.test", b"spf=softfail"), ("a@neutral.test", b"spf=neutral"),
                 ("a@none.test", b"spf=none"), ("a@include.test", b"spf=pass"),
                 ("a@redirect.test", b"spf=pass"), ("a@d0.deep.test", b"spf=permerror")]
        with self.daemon() as d:
            for n, (sender, expected) in enumerate(cases, start=1):
                self.assertEqual(send(d, sender, sender)[0], 250, sender)
                text = self.delivered(d, "alice", n)
                self.assertIn(b"\r\n\t" + expected + b" (", text)
                self.assertIn(b"Authentication-Results: mx.here.test;\r\n\t", text)

            # DMARC: passed by aligned SPF; p=reject refused after the data, nothing stored;
            # p=quarantine into the Junk folder.
            self.assertEqual(send(d, "a@pass.test", "Boss <boss@pass.test>")[0], 250)
            self.assertIn(b"dmarc=pass (p=reject) header.from=pass.test", self.delivered(d, "alice", 9))
            code, text = send(d, "x@fail.test", "ceo@bank.test")
            self.assertEqual((code, text), (550, b"5.7.1 Message rejected by the sender's DMARC policy"))
            self.assertTrue(d.wait_log("rejected by the DMARC policy of bank.test"), d.log())
            self.assertEqual(len([l for l in d.log() if "DMARC policy of bank.test" in l]), 1)
            self.assertEqual(send(d, "x@fail.test", "offers@shop.test")[0], 250)
            self.assertIn(b"dmarc=fail (p=quarantine)", self.delivered(d, "alice/Junk", 1))
            self.assertEqual(len(d.eml_files("alice")), 9)

    def test_dkim_pass_and_fail_signed_by_dkimpy(self):
        if dkim is None:
            self.skipTest("python3-dkim is not installed")
        text = message("news@signed.test", "signed").encode()
        signature = dkim.sign(text, b"sel", b"signed.test", self.private_key,
                              include_headers=[b"from", b"to", b"subject"])
        with self.daemon() as d:
            # SPF fails for the envelope; the aligned DKIM signature carries DMARC.
            with smtplib.SMTP("127.0.0.1", d.smtp_port, timeout=60) as client:
                client.sendmail("x@fail.test", ["alice@here.test"], signature + text)
            delivered = self.delivered(d, "alice", 1)
            self.assertIn(b"dkim=pass header.d=signed.test header.s=sel", delivered)
            self.assertIn(b"dmarc=pass", delivered)
            # The body changed after signing: DKIM fails, and with it DMARC (p=reject).
            with smtplib.SMTP("127.0.0.1", d.smtp_port, timeout=60) as client:
                with self.assertRaises(smtplib.SMTPDataError) as refused:
                    client.sendmail("x@fail.test", ["alice@here.test"],
                                    signature + text.replace(b"Hello.", b"Hello!"))
            self.assertEqual(refused.exception.smtp_code, 550)
            self.assertTrue(d.wait_log("dkim=fail (signed.test)"), d.log())

    def test_block_lists_refuse_at_rcpt_naming_the_list(self):
        with self.daemon(DnsBlockLists="err.test, bl.test") as d:
            code, text = send(d, "a@pass.test", "a@pass.test")
            self.assertEqual(code, 554)
            self.assertEqual(text, b"5.7.1 Service unavailable; client [127.0.0.1] blocked using bl.test; "
                                   b"Listed for testing: see http://bl.test/")
            self.assertTrue(d.wait_log("127.255.255.254"), d.log())
        # An error code alone refuses nothing.
        with self.daemon(DnsBlockLists="err.test") as d:
            self.assertEqual(send(d, "a@pass.test", "a@pass.test")[0], 250)

    def test_silent_dns_server_keeps_the_message(self):
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 0))
        self.addCleanup(silent.close)
        with self.daemon(DNSServer="127.0.0.1:%d" % silent.getsockname()[1]) as d:
            self.assertEqual(send(d, "a@pass.test", "a@pass.test")[0], 250)
            text = self.delivered(d, "alice", 1)
            self.assertIn(b"spf=temperror", text)
            self.assertIn(b"dmarc=temperror", text)

    def test_greylisting_first_and_second_try_across_a_restart(self):
        d = self.daemon(Greylisting=1)
        try:
            d.start()
            code, text = send(d, "a@pass.test", "a@pass.test")
            self.assertEqual((code, text), (451, b"4.7.1 Greylisted, please try again later"))
            d.stop()
            # Five minutes pass: the first try is moved back in the kept state.
            path = os.path.join(d.mail, "greylist.txt")
            with open(path) as f:
                fields = f.read().split()
            self.assertEqual(len(fields), 6, fields)
            fields[3] = str(int(fields[3]) - 301)
            with open(path, "w") as f:
                f.write(" ".join(fields) + "\n")
            d.start()
            self.assertEqual(send(d, "a@pass.test", "a@pass.test")[0], 250)
            self.delivered(d, "alice", 1)
        finally:
            d.stop()
            d.dir.cleanup()

    def test_trusted_and_authenticated_mail_is_not_checked(self):
        with self.daemon(TrustedNetworks="127.0.0.0/8, ::1", Greylisting=1, DnsBlockLists="bl.test") as d:
            self.assertEqual(send(d, "x@fail.test", "ceo@bank.test")[0], 250)
            self.assertNotIn(b"Authentication-Results", self.delivered(d, "alice", 1))
        with self.daemon(Greylisting=1, DnsBlockLists="bl.test") as d:
            with smtplib.SMTP("127.0.0.1", d.smtp_port, timeout=60) as client:
                client.ehlo("client.example.test")
                client.login("alice", "secret")
                client.sendmail("x@fail.test", ["alice@here.test"], message("ceo@bank.test"))
            self.assertNotIn(b"Authentication-Results", self.delivered(d, "alice", 1))


RSPAMD_RULES = """
local function subject_has(word)
  return function(task)
    return (task:get_subject() or ''):find(word, 1, true) ~= nil
  end
end
rspamd_config:register_symbol({name = 'LARKSPAN_TEST_REJECT', score = 100.0,
                               callback = subject_has('REJECTME')})
rspamd_config:register_symbol({name = 'LARKSPAN_TEST_JUNK', score = 8.0,
                               callback = subject_has('JUNKME')})
"""

RSPAMD_CONF = """
options {
  pidfile = "%(dir)s/rspamd.pid";
  dbdir = "%(dir)s/db";
  filters = "";
  url_tld = "%(dir)s/tld.dat";
  dns { nameserver = ["127.0.0.1:%(dns)d"]; timeout = 0.2s; retransmits = 0; }
}
logging { type = "file"; filename = "%(dir)s/rspamd.log"; level = "error"; }
worker "normal" { bind_socket = "127.0.0.1:%(port)d"; count = 1; }
actions { reject = 15; add_header = 6; greylist = null; }
lua = "%(dir)s/rules.lua";
"""


class SpamFilterTest(unittest.TestCase):
    """rspamd with a private configuration: two rules keyed on the subject decide the action;
    the fast-starting set-up leaves out the stock modules and the long list of top-level
    domains."""

    def setUp(self):
        if not os.path.exists(RSPAMD):
            self.skipTest("rspamd is not installed")
        self.tmp = tempfile.TemporaryDirectory(prefix="larkspan-rspamd-")
        self.addCleanup(self.tmp.cleanup)
        folder = self.tmp.name
        os.makedirs(os.path.join(folder, "db"))
        with open(os.path.join(folder, "rules.lua"), "w") as f:
            f.write(RSPAMD_RULES)
        with open(os.path.join(folder, "tld.dat"), "w") as f:
            f.write("com\ntest\n")
        self.port = free_port()
        with open(os.path.join(folder, "rspamd.conf"), "w") as f:
            f.write(RSPAMD_CONF % {"dir": folder, "port": self.port, "dns": free_udp_port()})
        self.rspamd = subprocess.Popen([RSPAMD, "-f", "-i", "-c", os.path.join(folder, "rspamd.conf")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self._stop)
        deadline = time.time() + 120
        while time.time() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    break
            self.assertIsNone(self.rspamd.poll(), "rspamd ended")
            time.sleep(0.2)
        else:
            self.fail("rspamd did not listen")

    def _stop(self):
        self.rspamd.terminate()
        try:
            self.rspamd.wait(20)
        except subprocess.TimeoutExpired:
            self.rspamd.kill()
            self.rspamd.wait()

    def test_reject_add_header_and_a_filter_that_is_down(self):
        settings = {"RspamdUrl": "http://127.0.0.1:%d" % self.port, "TrustedNetworks": "",
                    "HostName": "mx.here.test", "DNSServer": "127.0.0.1:%d" % free_udp_port()}
        with Daemon(settings=settings, lists=LOCAL, accounts=ACCOUNTS) as d:
            os.makedirs(d.mailbox("alice"), exist_ok=True)
            code, text = send(d, "a@example.test", "a@example.test", subject="REJECTME now")
            self.assertEqual((code, text), (550, b"5.7.1 Message rejected as spam"))
            self.assertEqual(send(d, "a@example.test", "a@example.test", subject="JUNKME")[0], 250)
            files = d.wait_files("alice/Junk", 1, timeout=30)
            self.assertEqual(len(files), 1, d.log())
            with open(files[0], "rb") as f:
                text = f.read()
            self.assertIn(b"X-Spam-Flag: YES\r\n", text)
            self.assertIn(b"X-Spam-Action: add header\r\n", text)
            self.assertEqual(send(d, "a@example.test", "a@example.test", subject="plain")[0], 250)
            self.assertEqual(len(d.wait_files("alice", 1, timeout=30)), 1, d.log())
        # Down: through unchecked, with one warning line.
        settings["RspamdUrl"] = "http://127.0.0.1:%d" % free_port()
        with Daemon(settings=settings, lists=LOCAL, accounts=ACCOUNTS) as d:
            os.makedirs(d.mailbox("alice"), exist_ok=True)
            self.assertEqual(send(d, "a@example.test", "a@example.test", subject="REJECTME")[0], 250)
            self.assertTrue(d.wait_log("could not check the message"), d.log())
            self.assertEqual(len(d.wait_files("alice", 1)), 1)


if __name__ == "__main__":
    unittest.main()
