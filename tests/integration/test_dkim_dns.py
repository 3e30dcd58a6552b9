"""DKIM signing and the DNS records, checked by independent tools: every message of a table
that the relay sends is verified by dkimpy and by Mail::DKIM, each finding the public key in
the answer of a DNS server on loopback (dnsmasq) that serves what "larkspanctl dns records"
printed; a changed body or Subject fails both. "larkspanctl dns check" passes against those
records and names the one taken away."""
import json
import os
import smtplib
import socket
import struct
import subprocess
import time
import unittest

from aiosmtpd.controller import Controller

import dkim

from larkspan import Daemon, free_port

LARKSPANCTL = os.environ.get("LARKSPANCTL") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bin", "larkspanctl")

DOMAIN = "here.test"
HOST = "mail.here.test"
ACCOUNTS = [("alice", "Alice", "secret")]

MAIL_DKIM = r"""
use strict;
use Mail::DKIM::Verifier;
use Mail::DKIM::DNS;
use Net::DNS::Resolver;
Mail::DKIM::DNS::resolver(Net::DNS::Resolver->new(nameservers => ['127.0.0.1'], port => $ARGV[0],
                                                   recurse => 1, udp_timeout => 5, tcp_timeout => 5));
my $dkim = Mail::DKIM::Verifier->new();
binmode STDIN;
while (<STDIN>) { s/\r?\n\z//; $dkim->PRINT("$_\015\012"); }
$dkim->CLOSE;
print join(" ", map { $_->algorithm . "=" . $_->result } $dkim->signatures), "\n";
"""
# Mail::DKIM learnt Ed25519 after the version Debian 12 ships; where it lacks it, it reports
# such signatures "invalid" (unsupported algorithm) and checks the RSA one alone.
MAIL_DKIM_ED25519 = subprocess.run(
    ["perl", "-MMail::DKIM::Signature", "-e",
     "exit(Mail::DKIM::Signature->new->get_algorithm_class('ed25519-sha256') ? 0 : 1)"]).returncode == 0


def free_udp_tcp_port():
    for _ in range(20):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.bind(("127.0.0.1", 0))
            port = udp.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
                try:
                    tcp.bind(("127.0.0.1", port))
                    return port
                except OSError:
                    continue
    raise RuntimeError("no free port")


def query_txt(port, name, timeout=5):
    """The TXT records of `name` from the DNS server on the loopback port, over TCP (a key of
    2048 bits does not fit a plain datagram)."""
    labels = b"".join(bytes([len(p)]) + p for p in name.rstrip(b".").split(b".")) + b"\0"
    query = struct.pack(">HHHHHH", 0x1234, 0x0100, 1, 0, 0, 0) + labels + struct.pack(">HH", 16, 1)
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(struct.pack(">H", len(query)) + query)
        size = struct.unpack(">H", s.recv(2, socket.MSG_WAITALL))[0]
        data = s.recv(size, socket.MSG_WAITALL)
    answers = struct.unpack(">H", data[6:8])[0]
    pos = 12 + len(labels) + 4
    texts = []
    for _ in range(answers):
        while data[pos] and data[pos] < 0xC0:
            pos += data[pos] + 1
        pos += 2 if data[pos] >= 0xC0 else 1
        rtype, _, _, length = struct.unpack(">HHIH", data[pos:pos + 10])
        pos += 10
        if rtype == 16:
            rdata, text = data[pos:pos + length], b""
            while rdata:
                text += rdata[1:1 + rdata[0]]
                rdata = rdata[1 + rdata[0]:]
            texts.append(text)
        pos += length
    return texts


def dnsmasq_options(records, leave_out=None):
    """dnsmasq options that serve the records of "dns records --json"."""
    options = ["--host-record=%s,127.0.0.1" % HOST]
    for r in records:
        name = r["name"].rstrip(".")
        if name == leave_out:
            continue
        if r["type"] == "MX":
            preference, host = r["value"].split(" ")
            options.append("--mx-host=%s,%s,%s" % (name, host, preference))
        elif r["type"] == "TXT":
            # On its command line dnsmasq takes each string as it stands, quotes and all.
            options.append("--txt-record=%s,%s" % (name, ",".join(r["strings"])))
        elif r["type"] == "SRV":
            priority, weight, port, target = r["value"].split(" ")
            options.append("--srv-host=%s,%s,%s,%s,%s" % (name, target, port, priority, weight))
    return options


class Recorder:
    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope.original_content)
        return "250 Message accepted"


def message(subject, headers, body, date=True):
    head = ["From: Alice <alice@%s>" % DOMAIN, "To: Bob <bob@far.test>", "Subject: " + subject]
    if date:
        head.append("Date: Sun, 13 Dec 2026 05:00:00 +0000")
    head.append("Message-ID: <%s@%s>" % (subject.split()[0], DOMAIN))
    return ("\r\n".join(head + headers) + "\r\n\r\n" + body).encode("utf-8")


MESSAGES = [
    ("plain", message("plain text", [], "Hello Bob,\r\n\r\nsee you.\r\n")),
    ("multipart", message("multipart mixed", [
        "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b1"'],
        "--b1\r\nContent-Type: text/plain\r\n\r\nText part\r\n--b1\r\n"
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AAECAwQFBgcICQ==\r\n--b1--\r\n")),
    ("8-bit", message("eight bit", [
        "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: 8bit"], "Gr\u00fc\u00dfe aus K\u00f6ln \u2014 \u00e9t\u00e9\r\n")),
    ("dot-stuffed", message("dotted lines", [], "Above\r\n.\r\n..two dots\r\n.one dot\r\nBelow\r\n")),
    ("folded headers", message(
        "folded " + "word " * 30, ["Cc: " + ",\r\n\t".join("person%d@far.test" % n for n in range(12)),
                                    "References: <a@b>\r\n <c@d>\r\n  <e@f>"],
        "Trailing spaces   \r\n\tand tabs\t\r\n\r\n\r\n")),
    ("no Date", message("undated message", [], "No date here.\r\n", date=False)),
]


class DkimDnsTest(unittest.TestCase):
    def setUp(self):
        self.sink = Recorder()
        self.controller = Controller(self.sink, hostname="127.0.0.1", port=free_port())
        self.controller.start()
        self.addCleanup(self.controller.stop)
        self.dns_port = free_udp_tcp_port()
        self.dnsmasq = None
        self.addCleanup(self.stop_dnsmasq)
        self.daemon = Daemon(
            settings={"RelayMessages": 1, "HostName": HOST, "DNSServer": "127.0.0.1:%d" % self.dns_port},
            lists={("Domains", "Extensions"): [DOMAIN],
                   ("Relay", "MxRecords"): ["*|127.0.0.1:%d" % self.controller.port]},
            accounts=ACCOUNTS)
        self.addCleanup(self.daemon.dir.cleanup)

    def ctl(self, *arguments):
        return subprocess.run([LARKSPANCTL, "-c:" + self.daemon.ini] + list(arguments),
                              capture_output=True, text=True, timeout=60)

    def start_dnsmasq(self, options):
        self.stop_dnsmasq()
        self.dnsmasq = subprocess.Popen(
            ["/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
             "--no-hosts", "--port=%d" % self.dns_port, "--listen-address=127.0.0.1",
             "--bind-interfaces", "--pid-file=", "--local=/test/"] + options,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                if query_txt(self.dns_port, b"_dmarc." + DOMAIN.encode(), timeout=1) is not None:
                    return
            except OSError:
                time.sleep(0.1)
        self.fail("dnsmasq did not answer")

    def stop_dnsmasq(self):
        if self.dnsmasq:
            self.dnsmasq.terminate()
            self.dnsmasq.wait(10)
            self.dnsmasq = None

    def verify(self, raw):
        """The results of dkimpy (one per signature) and of Mail::DKIM (by algorithm) for the
        message `raw`."""
        port = self.dns_port
        verifier = dkim.DKIM(raw)
        dkimpy = []
        for index in range(raw.count(b"DKIM-Signature:")):
            try:
                dkimpy.append(verifier.verify(idx=index, dnsfunc=lambda name, timeout=5: b"".join(
                    query_txt(port, name, timeout))))
            except dkim.ValidationError:  # a body hash that does not match
                dkimpy.append(False)
        perl = subprocess.run(["perl", "-e", MAIL_DKIM, str(port)], input=raw, capture_output=True,
                              timeout=60)
        mail_dkim = dict(word.split("=", 1) for word in perl.stdout.decode().split())
        return dkimpy, mail_dkim

    @staticmethod
    def mail_dkim(result):
        return {"rsa-sha256": result, "ed25519-sha256": result if MAIL_DKIM_ED25519 else "invalid"}

    def test_relayed_mail_verifies_and_the_records_check(self):
        for extra in ([], ["--algorithm", "ed25519"]):
            made = self.ctl("dkim", "generate", DOMAIN, *extra)
            self.assertEqual(made.returncode, 0, made.stderr)
        listing = json.loads(self.ctl("--json", "dkim", "list").stdout)
        self.assertEqual(sorted(k["algorithm"] for k in listing), ["ed25519", "rsa"])
        key_file = os.path.join(os.path.dirname(self.daemon.ini), "dkim")
        for name in os.listdir(key_file):
            self.assertEqual(os.stat(os.path.join(key_file, name)).st_mode & 0o777, 0o600)

        printed = self.ctl("dns", "records", DOMAIN)
        self.assertEqual(printed.returncode, 0, printed.stderr)
        self.assertIn("_dmarc.%s. 3600 IN TXT \"v=DMARC1; p=none; rua=mailto:postmaster@%s\"" % (DOMAIN, DOMAIN),
                      printed.stdout)
        records = json.loads(self.ctl("--json", "dns", "records", DOMAIN).stdout)["records"]
        self.assertEqual(sum(1 for r in records if "._domainkey." in r["name"]), 2)
        self.start_dnsmasq(dnsmasq_options(records))

        checked = self.ctl("dns", "check", DOMAIN)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn("present   PTR of 127.0.0.1", checked.stdout)

        # One record taken away: the check names it and fails.
        self.start_dnsmasq(dnsmasq_options(records, leave_out="_dmarc." + DOMAIN))
        checked = self.ctl("dns", "check", DOMAIN)
        self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
        bad = [l for l in checked.stdout.splitlines() if not l.startswith("present")]
        self.assertEqual(len(bad), 1, checked.stdout + checked.stderr)
        self.assertTrue(bad[0].startswith("missing   _dmarc.%s. TXT" % DOMAIN), bad[0])

        self.start_dnsmasq(dnsmasq_options(records))

        with self.daemon as d:
            for what, raw in MESSAGES:
                with smtplib.SMTP("127.0.0.1", d.smtp_port, timeout=30) as client:
                    client.ehlo("client.here.test")
                    client.login("alice", "secret")
                    client.sendmail("alice@" + DOMAIN, ["bob@far.test"], raw)
            deadline = time.time() + 60
            while len(self.sink.messages) < len(MESSAGES) and time.time() < deadline:
                time.sleep(0.05)
            self.assertEqual(len(self.sink.messages), len(MESSAGES), d.log())
        by_subject = {}
        for raw in self.sink.messages:
            for what, sent in MESSAGES:
                if sent.split(b"Subject: ")[1].split(b"\r\n")[0] in raw:
                    by_subject[what] = raw
        self.assertEqual(sorted(by_subject), sorted(w for w, _ in MESSAGES))

        for what, raw in by_subject.items():
            with self.subTest(what):
                self.assertEqual(raw.count(b"DKIM-Signature:"), 2)
                self.assertNotIn(b" l=", raw)
                self.assertEqual(self.verify(raw), ([True, True], self.mail_dkim("pass")))
        plain = by_subject["plain"]
        for change in (plain.replace(b"see you.", b"see you!"),
                       plain.replace(b"Subject: plain text", b"Subject: plain test")):
            self.assertEqual(self.verify(change), ([False, False], self.mail_dkim("fail")))

if __name__ == "__main__":
    unittest.main()
