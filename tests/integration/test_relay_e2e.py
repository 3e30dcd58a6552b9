"""The relay end to end: mail sent to our SMTP port for remote domains goes through the queue
to real SMTP servers (aiosmtpd) on loopback, with the mail hosts found through dnsmasq or
taken from the predefined mail servers; a domain whose hosts cannot be reached waits in the
queue for its next try, and a recipient a server refuses brings the sender a delivery report
that a mail client reads as one."""
import email
import email.policy
import os
import poplib
import random
import smtplib
import socket
import subprocess
import time
import unittest

from aiosmtpd.controller import Controller

from larkspan import Daemon, free_port

ACCOUNTS = [("alice", "Alice", "secret")]
LOCAL = {("Domains", "Extensions"): ["here.test"]}


class Recorder:
    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.original_content))
        return "250 Message accepted"


def start_sink(host="127.0.0.1", port=None):
    recorder = Recorder()
    controller = Controller(recorder, hostname=host, port=port or free_port())
    controller.start()
    return controller, recorder


def wait_for(predicate, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def can_bind_port_25(address):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((address, 25))
            return True
        except OSError:
            return False


def send(daemon, recipients, subject="relay test", body="Hello from the relay test.\r\n"):
    with smtplib.SMTP("127.0.0.1", daemon.smtp_port, timeout=15) as client:
        client.ehlo("client.here.test")
        client.login("alice", "secret")
        text = "From: alice@here.test\r\nSubject: %s\r\n\r\n%s" % (subject, body)
        client.sendmail("alice@here.test", recipients, text)


class RelayWithDnsTest(unittest.TestCase):
    """Mail hosts found with MX queries at dnsmasq. Mail hosts found by DNS listen on port 25,
    so the sinks take loopback addresses of their own on that port."""

    def setUp(self):
        base = "127.%d.%d." % (random.randint(1, 250), random.randint(1, 250))
        self.preferred, self.second, self.refusing1, self.refusing2 = (base + str(n) for n in (10, 20, 30, 40))
        if not can_bind_port_25(self.preferred):
            self.skipTest("port 25 cannot be bound on loopback here")
        self.dns_port = free_udp_port()
        self.dnsmasq = subprocess.Popen(
            ["/usr/sbin/dnsmasq", "--port=%d" % self.dns_port, "--listen-address=127.0.0.1",
             "--bind-interfaces", "--no-resolv", "--no-hosts", "--keep-in-foreground",
             "--conf-file=/dev/null", "--pid-file=", "--log-facility=-",
             # Listed with the less preferred host first: preference decides, not order.
             "--mx-host=far.test,%s,20" % self.second, "--mx-host=far.test,%s,10" % self.preferred,
             "--mx-host=refuse.test,%s,10" % self.refusing1, "--mx-host=refuse.test,%s,20" % self.refusing2],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self._stop_dnsmasq)
        self.sink, self.received = start_sink(self.preferred, 25)
        self.addCleanup(self.sink.stop)
        self.other_sink, self.other_received = start_sink(self.second, 25)
        self.addCleanup(self.other_sink.stop)

    def _stop_dnsmasq(self):
        self.dnsmasq.terminate()
        self.dnsmasq.wait(10)

    def test_relays_by_preference_and_keeps_what_no_host_takes_now(self):
        with Daemon(settings={"RelayMessages": 1, "DNSServer": "127.0.0.1:%d" % self.dns_port,
                              "HostName": "relay.here.test"},
                    lists=LOCAL, accounts=ACCOUNTS) as d:
            send(d, ["bob@far.test", "carol@far.test", "zed@refuse.test", "alice@here.test"],
                 body="x-sender: body text, not an envelope\r\n.leading dot\r\n")
            self.assertTrue(wait_for(lambda: len(self.received.messages) == 2), d.log())
            self.assertTrue(d.wait_log("<RELAY> Finished delivery of mail.", timeout=60), d.log())

            self.assertEqual(self.other_received.messages, [])
            self.assertEqual([m[1] for m in self.received.messages], [["bob@far.test"], ["carol@far.test"]])
            sender, _, content = self.received.messages[0]
            self.assertEqual(sender, "alice@here.test")
            self.assertIn(b"\r\nx-sender: body text, not an envelope\r\n.leading dot\r\n", content)
            self.assertNotIn(b"x-receiver:", content)
            tries = [l for l in d.log() if l.startswith("<RELAY> Delivering email to ") and "zed@refuse.test" in l]
            self.assertEqual([t.rsplit(" ", 1)[1] for t in tries],
                             ["(%s)" % self.refusing1, "(%s)" % self.refusing2], "\n".join(d.log()))
            self.assertEqual(len(d.eml_files("alice")), 1)
            # Only the recipient no host took stays, for the next try five minutes on.
            queued = d.eml_files("queue")
            self.assertEqual(len(queued), 1, d.log())
            with open(queued[0], "rb") as f:
                envelope = [l for l in f.read().split(b"\r\n") if l.startswith(b"x-receiver:")]
            self.assertEqual(envelope, [b"x-receiver: <zed@refuse.test>"])
            with open(os.path.join(d.mail, "queue", "state", os.path.basename(queued[0])), "rb") as f:
                state = f.read()
            self.assertIn(b"\r\nTries: 1\r\n", state)
            self.assertIn(b"\r\nLast-Error: %s: cannot connect" % self.refusing2.encode(), state)
            self.assertEqual(d.eml_files("badmail"), [])


class RelayWithPredefinedHostsTest(unittest.TestCase):
    """Predefined mail servers with their own ports; the DNS server is never asked."""

    def test_predefined_hosts_and_a_run_of_messages(self):
        smart, smart_received = start_sink()
        self.addCleanup(smart.stop)
        catch_all, catch_all_received = start_sink()
        self.addCleanup(catch_all.stop)
        records = ["smart.test|127.0.0.1:%d" % smart.port, "*|127.0.0.1:%d" % catch_all.port]
        lists = dict(LOCAL)
        lists[("Relay", "MxRecords")] = records
        with Daemon(settings={"RelayMessages": 1, "DNSServer": "127.0.0.1:%d" % free_udp_port()},
                    lists=lists, accounts=ACCOUNTS) as d:
            send(d, ["dave@smart.test", "eve@other.test"])
            self.assertTrue(wait_for(lambda: len(smart_received.messages) == 1
                                     and len(catch_all_received.messages) == 1), d.log())
            # A run of messages: each is relayed as soon as it is queued, none waits after
            # its dialogue.
            for n in range(10):
                send(d, ["run%d@other.test" % n], subject="run %d" % n)
            self.assertTrue(wait_for(lambda: len(catch_all_received.messages) == 11, timeout=90), d.log())
            self.assertTrue(wait_for(lambda: d.eml_files("queue") == [], timeout=30), d.log())
            self.assertFalse(any("DNS Lookup" in l for l in d.log()))
            self.assertEqual(d.eml_files("badmail"), [])


class Refuser(Recorder):
    """Refuses every recipient whose address begins with "nobody@", as a server without that
    mailbox does."""

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("nobody@"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"


class DeliveryReportTest(unittest.TestCase):
    """A recipient refused for good: the other recipient gets the message, the sender one report
    in her mailbox, which a mail client reads as a delivery report."""

    def test_refused_recipient_brings_one_report(self):
        refuser = Refuser()
        controller = Controller(refuser, hostname="127.0.0.1", port=free_port())
        controller.start()
        self.addCleanup(controller.stop)
        lists = dict(LOCAL)
        lists[("Relay", "MxRecords")] = ["*|127.0.0.1:%d" % controller.port]
        with Daemon(settings={"RelayMessages": 1, "HostName": "relay.here.test",
                              "DNSServer": "127.0.0.1:%d" % free_udp_port()},
                    lists=lists, accounts=ACCOUNTS) as d:
            send(d, ["friend@other.test", "nobody@other.test"], subject="lunch on friday")
            # The refusing server keeps its connection open; the relay waits a while for it.
            self.assertTrue(d.wait_files("alice", 1, timeout=60), d.log())
            self.assertTrue(d.wait_log("<RELAY> Finished delivery of mail.", timeout=30), d.log())
            self.assertEqual([m[1] for m in refuser.messages], [["friend@other.test"]])

            pop = poplib.POP3("127.0.0.1", d.pop3_port, timeout=15)
            try:
                pop.user("alice")
                pop.pass_("secret")
                self.assertEqual(pop.stat()[0], 1)
                raw = b"\r\n".join(pop.retr(1)[1]) + b"\r\n"
            finally:
                pop.quit()
            report = email.message_from_bytes(raw, policy=email.policy.default)
            self.assertEqual(report.get_content_type(), "multipart/report")
            self.assertEqual(report.get_param("report-type"), "delivery-status")
            self.assertEqual(report["Auto-Submitted"], "auto-replied")
            self.assertIn("MAILER-DAEMON@relay.here.test", report["From"])
            self.assertEqual(report["To"].addresses[0].addr_spec, "alice@here.test")
            parts = list(report.iter_parts())
            self.assertEqual([p.get_content_type() for p in parts],
                             ["text/plain", "message/delivery-status", "text/rfc822-headers"])
            self.assertIn("nobody@other.test", parts[0].get_content())
            per_message, *per_recipient = parts[1].get_payload()
            self.assertEqual(per_message["Reporting-MTA"], "dns; relay.here.test")
            self.assertEqual(len(per_recipient), 1)
            recipient = per_recipient[0]
            self.assertEqual(recipient["Final-Recipient"], "rfc822; nobody@other.test")
            self.assertEqual(recipient["Action"], "failed")
            self.assertEqual(recipient["Status"], "5.1.1")
            self.assertEqual(recipient["Diagnostic-Code"],
                             "smtp; 550 5.1.1 <nobody@other.test>: Recipient address rejected")
            self.assertIn(b"Subject: lunch on friday", parts[2].get_payload(decode=True) or
                          parts[2].get_payload().encode())
            self.assertNotIn(b"friend@other.test", raw)

            self.assertEqual(len(d.eml_files("badmail")), 1)
            self.assertEqual(d.eml_files("queue"), [])


if __name__ == "__main__":
    unittest.main()
