"""The web service with curl and raw sockets: the client set-up documents (Thunderbird's
autoconfig on both paths, autodiscover, the Apple profile) name exactly the mail services that
are on, for a table of settings; the MTA-STS policy parses by RFC 8461; and the limits hold: a
slow request is cut off with 408 and an oversized one refused, while SMTP goes on answering."""
import plistlib
import re
import socket
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET

from larkspan import Daemon, free_port

DOMAIN = "office.test"
HOST = "mail.office.test"
AC_NS = "{http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a}"
AUTODISCOVER_REQUEST = (
    '<?xml version="1.0" encoding="utf-8"?>\n'
    '<Autodiscover xmlns="http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006">'
    "<Request><EMailAddress>%s</EMailAddress><AcceptableResponseSchema>"
    "http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a"
    "</AcceptableResponseSchema></Request></Autodiscover>")


def curl(*args):
    result = subprocess.run(["curl", "-sS", "--max-time", "20", "-k"] + list(args),
                            capture_output=True, timeout=60)
    return result.returncode, result.stdout, result.stderr


def http_exchange(port, data, timeout=20):
    """Sends raw bytes and reads until the server closes; returns what came back."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            got += chunk
        return got


def parse_mta_sts(text):
    """RFC 8461, section 3.2: "key: value" lines ending in CRLF (LF allowed), version first."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    fields = []
    for line in lines:
        line = line[:-1] if line.endswith("\r") else line
        m = re.fullmatch(r"([A-Za-z0-9_]+)[ \t]*:[ \t]*([\x21-\x7e]+(?:[ \t]+[\x21-\x7e]+)*)", line)
        if not m:
            raise ValueError("bad policy line %r" % line)
        fields.append((m.group(1), m.group(2)))
    if fields[0] != ("version", "STSv1"):
        raise ValueError("version must come first")
    policy = dict((k, v) for k, v in fields if k != "mx")
    policy["mx"] = [v for k, v in fields if k == "mx"]
    if policy.get("mode") not in ("enforce", "testing", "none"):
        raise ValueError("mode")
    if not re.fullmatch(r"\d{1,10}", policy.get("max_age", "")) or int(policy["max_age"]) > 31557600:
        raise ValueError("max_age")
    if policy["mode"] != "none" and not policy["mx"]:
        raise ValueError("mx")
    return policy


class DocumentsTest(unittest.TestCase):
    """Each row: the settings, and the services (protocol, port, socket) every document must
    name; "P:" marks a port the row sets."""
    ROWS = [
        ("only the plain ports", {}, [("pop3", "POP3", "STARTTLS"), ("smtp", "SMTP", "STARTTLS")]),
        ("implicit TLS for both", {"SmtpsPort": "P:smtps", "Pop3sPort": "P:pop3s"},
         [("pop3", "P:pop3s", "SSL"), ("pop3", "POP3", "STARTTLS"),
          ("smtp", "P:smtps", "SSL"), ("smtp", "SMTP", "STARTTLS")]),
        ("IMAP on beside them", {"ImapPort": "P:imap", "ImapsPort": "P:imaps", "SmtpsPort": "P:smtps"},
         [("imap", "P:imaps", "SSL"), ("imap", "P:imap", "STARTTLS"), ("pop3", "POP3", "STARTTLS"),
          ("smtp", "P:smtps", "SSL"), ("smtp", "SMTP", "STARTTLS")]),
    ]

    def start(self, extra):
        ports = {}
        settings = {"HttpPort": free_port(), "HttpsPort": free_port(), "HostName": HOST}
        for key, value in extra.items():
            if value.startswith("P:"):
                ports[value] = free_port()
                value = ports[value]
            settings[key] = value
        daemon = Daemon(settings=settings, lists={("Domains", "Extensions"): [DOMAIN]})
        daemon.start()
        self.addCleanup(daemon.dir.cleanup)
        self.addCleanup(daemon.stop)
        ports["POP3"] = daemon.pop3_port
        ports["SMTP"] = daemon.smtp_port
        return daemon, settings, ports

    def test_documents_name_exactly_the_services_that_are_on(self):
        for what, extra, expected in self.ROWS:
            with self.subTest(what):
                daemon, settings, ports = self.start(extra)
                want = [(p, ports[port], sock) for p, port, sock in expected]
                http = "http://127.0.0.1:%d" % settings["HttpPort"]
                https = "https://127.0.0.1:%d" % settings["HttpsPort"]
                for url, user in (
                        (http + "/mail/config-v1.1.xml", "%EMAILLOCALPART%"),
                        (https + "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=alice%40office.test", "alice"),
                        (http + "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=alice@office.test", "alice")):
                    rc, body, err = curl("-f", url)
                    self.assertEqual(rc, 0, err)
                    root = ET.fromstring(body)
                    provider = root.find("emailProvider")
                    self.assertEqual(provider.get("id"), DOMAIN)
                    got = [(s.get("type"), int(s.findtext("port")), s.findtext("socketType"))
                           for s in provider if s.tag in ("incomingServer", "outgoingServer")]
                    self.assertEqual(got, want, url)
                    for s in provider.findall("incomingServer") + provider.findall("outgoingServer"):
                        self.assertEqual(s.findtext("hostname"), HOST)
                        self.assertEqual(s.findtext("username"), user)

                rc, body, err = curl("-f", "-X", "POST", "-H", "Content-Type: text/xml", "--data",
                                     AUTODISCOVER_REQUEST % "bob@office.test",
                                     https + "/autodiscover/autodiscover.xml")
                self.assertEqual(rc, 0, err)
                account = ET.fromstring(body).find(AC_NS + "Response/" + AC_NS + "Account")
                got = []
                for p in account.findall(AC_NS + "Protocol"):
                    encryption = p.findtext(AC_NS + "Encryption")
                    ssl = p.findtext(AC_NS + "SSL")
                    sock = "STARTTLS" if encryption == "TLS" else ("SSL" if ssl == "on" else "plain")
                    got.append((p.findtext(AC_NS + "Type").lower(), int(p.findtext(AC_NS + "Port")), sock))
                    self.assertEqual(p.findtext(AC_NS + "LoginName"), "bob")
                self.assertEqual(got, want)

                rc, body, err = curl("-f", http + "/apple?email=carol%40office.test")
                self.assertEqual(rc, 0, err)
                account = plistlib.loads(body)["PayloadContent"][0]
                incoming = next(w for w in want if w[0] != "smtp")
                outgoing = next(w for w in want if w[0] == "smtp")
                self.assertEqual(account["EmailAccountType"],
                                 "EmailTypeIMAP" if incoming[0] == "imap" else "EmailTypePOP")
                self.assertEqual(account["IncomingMailServerPortNumber"], incoming[1])
                self.assertEqual(account["OutgoingMailServerPortNumber"], outgoing[1])
                self.assertEqual(account["IncomingMailServerUsername"], "carol")
                self.assertNotIn("IncomingPassword", account)

                rc, body, err = curl("-f", https + "/.well-known/mta-sts.txt")
                self.assertEqual(rc, 0, err)
                policy = parse_mta_sts(body.decode("ascii"))
                self.assertEqual((policy["mode"], policy["mx"], policy["max_age"]),
                                 ("testing", [HOST], "604800"))
                daemon.stop()

    def test_refusals(self):
        daemon, settings, _ = self.start({"MtaStsMode": "enforce"})
        http = "http://127.0.0.1:%d" % settings["HttpPort"]
        cases = [
            ("unknown path", ["-I", http + "/index.html"], 404),
            ("a foreign domain", [http + "/mail/config-v1.1.xml?emailaddress=a%40other.test"], 404),
            ("no address for the profile", [http + "/apple"], 400),
            ("GET where only POST is served", [http + "/autodiscover/autodiscover.xml"], 405),
            ("POST where only GET is served", ["--data", "x", http + "/.well-known/mta-sts.txt"], 405),
            ("a body over the limit", ["--data-binary", "@-", http + "/autodiscover/autodiscover.xml"], 413),
            ("no open challenge", [http + "/.well-known/acme-challenge/abc"], 404),
        ]
        for what, args, status in cases:
            with self.subTest(what):
                result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                         "--max-time", "20"] + args, capture_output=True,
                                        input=b"x" * 20000, timeout=60)
                self.assertEqual(result.stdout.decode(), str(status), result.stderr)
        rc, body, _ = curl(http + "/.well-known/mta-sts.txt")
        self.assertEqual(parse_mta_sts(body.decode())["mode"], "enforce")

    def test_limits_cut_off_web_clients_and_leave_mail_alone(self):
        daemon, settings, _ = self.start({"Timeout": "2"})
        port = settings["HttpPort"]
        # Two requests on one connection (keep-alive), the second asking to close.
        got = http_exchange(port, b"GET /.well-known/mta-sts.txt HTTP/1.1\r\nHost: a\r\n\r\n"
                                  b"HEAD /.well-known/mta-sts.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        self.assertEqual(got.count(b"HTTP/1.1 200 OK"), 2, got)
        self.assertTrue(got.endswith(b"Connection: close\r\n\r\n"), got)
        # Oversized: a long request line, too many fields, too big a header section.
        for what, data, status in (
                ("request line", b"GET /" + b"a" * 3000 + b" HTTP/1.1\r\n", b"414"),
                ("field count", b"GET / HTTP/1.1\r\nHost: a\r\n" + b"X: y\r\n" * 60 + b"\r\n", b"431"),
                ("header size", b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"y" * 20000, b"431"),
                ("not HTTP", b"EHLO there\r\n\r\n", b"400")):
            with self.subTest(what):
                self.assertTrue(http_exchange(port, data).startswith(b"HTTP/1.1 " + status), what)
        # A slow client: its request never ends, and the session cuts it off with 408; SMTP
        # answers meanwhile.
        slow = socket.create_connection(("127.0.0.1", port), timeout=30)
        slow.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n")
        with socket.create_connection(("127.0.0.1", daemon.smtp_port), timeout=20) as smtp:
            self.assertTrue(smtp.recv(1000).startswith(b"220"))
        got = b""
        while True:
            chunk = slow.recv(1000)
            if not chunk:
                break
            got += chunk
        slow.close()
        self.assertTrue(got.startswith(b"HTTP/1.1 408 "), got)
        self.assertTrue(daemon.wait_log("<HTTP> Request refused: 408 Request Timeout"))

    def test_ip_filter_applies(self):
        port = free_port()
        filtered = Daemon(settings={"HttpPort": port, "IPFilterMode": 1},
                          lists={("IpFilter", "Addresses"): ["Here|127.0.0.1|127.0.0.1"]})
        filtered.start()
        self.addCleanup(filtered.dir.cleanup)
        self.addCleanup(filtered.stop)
        got = http_exchange(port, b"GET / HTTP/1.1\r\nHost: a\r\n\r\n")
        self.assertTrue(got.startswith(b"HTTP/1.1 403 "), got)

if __name__ == "__main__":
    unittest.main()
