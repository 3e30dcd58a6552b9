"""larkspanctl as an operator uses it on a headless box: it sets up domains and users that real
clients then use, makes a running larkspand read its settings again without a restart, and
refuses what breaks the rules with one line, exit status 1 and the settings file unchanged."""
import json
import os
import poplib
import shutil
import smtplib
import subprocess
import unittest

from larkspan import Daemon, free_port

LARKSPANCTL = os.environ.get("LARKSPANCTL") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bin", "larkspanctl")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class CtlTest(unittest.TestCase):
    def setUp(self):
        self.daemon = Daemon()
        self.addCleanup(self.daemon.dir.cleanup)
        self.addCleanup(self.daemon.stop)

    def ctl(self, *args, stdin=None, user=None):
        """Runs larkspanctl on the daemon's settings: (exit status, stdout, stderr)."""
        command = [LARKSPANCTL, "-c:" + self.daemon.ini] + list(args)
        if user:
            command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
        done = subprocess.run(command, input=(stdin or "").encode(), capture_output=True,
                              timeout=60)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def ok(self, *args, stdin=None):
        code, out, err = self.ctl(*args, stdin=stdin)
        self.assertEqual(code, 0, (args, out, err))
        return out

    def send(self, recipient, subject):
        with smtplib.SMTP("127.0.0.1", self.daemon.smtp_port, timeout=10) as smtp:
            smtp.sendmail("sam@far.test", [recipient],
                          "From: sam@far.test\r\nSubject: %s\r\n\r\nHello.\r\n" % subject)

    def test_set_up_from_the_shell_then_a_client_sends_and_another_fetches(self):
        self.assertEqual(self.ok("domain", "add", "office.test"),
                         "Takes effect at the next reload or start.\n")
        self.ok("user", "add", "bob", "--full-name", "Bob Builder", "--password-stdin",
                stdin="s3cret\n")
        self.daemon.start()
        self.send("bob@office.test", "first")
        self.assertEqual(len(self.daemon.wait_files("bob", 1)), 1)
        pop = poplib.POP3("127.0.0.1", self.daemon.pop3_port, timeout=10)
        pop.user("bob")
        pop.pass_("s3cret")
        self.assertEqual(pop.stat()[0], 1)
        self.assertIn(b"Subject: first", b"\r\n".join(pop.retr(1)[1]))
        pop.quit()

        # The built-in account has no password yet: said at the start, and no login.
        self.assertTrue(self.daemon.wait_log(
            "The account 'admin' has no password; it cannot log in until one is set "
            "(larkspanctl user passwd admin)."))
        pop = poplib.POP3("127.0.0.1", self.daemon.pop3_port, timeout=10)
        pop.user("admin")
        with self.assertRaises(poplib.error_proto):
            pop.pass_("")
        pop.close()

    def test_reload_takes_a_new_domain_without_a_restart_or_a_dropped_session(self):
        self.ok("user", "add", "bob", "--password-stdin", stdin="pw\n")
        self.daemon.start()
        # larkspanctl finds the server through the single-server lock beside the settings.
        if not os.path.exists(self.daemon.ini + ".server.lock"):
            self.skipTest("larkspand holds no single-server lock beside its settings")
        status = json.loads(self.ok("--json", "status"))
        self.assertEqual((status["running"], status["pid"]), (True, self.daemon.proc.pid))
        self.assertEqual((status["pop3Port"], status["smtpPort"]),
                         (self.daemon.pop3_port, self.daemon.smtp_port))
        self.assertEqual(status["mailboxes"], 2)

        session = poplib.POP3("127.0.0.1", self.daemon.pop3_port, timeout=10)
        session.user("bob")
        session.pass_("pw")
        # Not yet a local domain: mail for it would be relayed, which needs a login.
        with self.assertRaises(smtplib.SMTPRecipientsRefused):
            self.send("bob@new.test", "too early")
        self.ok("domain", "add", "new.test")
        self.assertEqual(self.ok("reload"), "Settings reloaded (process %d).\n" % self.daemon.proc.pid)
        self.assertTrue(self.daemon.wait_log("Settings reloaded."))
        self.send("bob@new.test", "after reload")
        self.assertEqual(len(self.daemon.wait_files("bob", 1)), 1)
        # The session opened before the reload goes on.
        self.assertTrue(session.noop().startswith(b"+OK"))
        session.quit()

        # A changed port waits for the next start; the server says so.
        self.ok("set", "Port", str(self.daemon.pop3_port + 1 if self.daemon.pop3_port < 65535 else 1024))
        self.ok("reload")
        self.assertTrue(self.daemon.wait_log("Port changes take effect at the next start."))

        self.assertEqual(self.daemon.stop(), 0)
        self.assertEqual(self.ctl("reload")[0], 3)
        code, out, _ = self.ctl("--json", "status")
        self.assertEqual((code, json.loads(out)["running"]), (3, False))

    def test_mail_for_a_removed_account_and_a_new_account_of_its_name(self):
        self.ok("domain", "add", "office.test")
        self.ok("user", "add", "carl", "--password-stdin", stdin="Carl-Pw-1\n")
        self.daemon.start()
        self.send("carl@office.test", "first")
        self.assertEqual(len(self.daemon.wait_files("carl", 1)), 1)

        # Removed with its mail kept: the folder stays, but gets nothing more; the mail goes
        # where an unknown user's goes (the catch-all account, admin).
        self.ok("user", "remove", "carl")
        self.ok("reload")
        self.assertTrue(self.daemon.wait_log("Settings reloaded."))
        self.send("carl@office.test", "after the removal")
        self.assertEqual(len(self.daemon.wait_files("admin", 1)), 1)
        self.assertEqual(len(self.daemon.eml_files("carl")), 1)

        # A new carl is told of the old mail, and may start empty instead.
        code, out, err = self.ctl("user", "add", "carl", "--password-stdin", stdin="New-Pw-2\n")
        self.assertEqual(code, 0, err)
        self.assertIn("already holds 1 message(s), left by an earlier account", err)
        self.assertIn("already held 1 message(s)", out)
        self.ok("user", "remove", "carl")
        out = self.ok("user", "add", "carl", "--start-empty", "--password-stdin", stdin="New-Pw-2\n")
        self.assertIn("starts with an empty mailbox", out)
        self.assertEqual(self.daemon.eml_files("carl"), [])
        kept = [n for n in os.listdir(self.daemon.mail) if n.startswith("carl.old-")]
        self.assertEqual(len(kept), 1)
        self.assertEqual(len(os.listdir(os.path.join(self.daemon.mail, kept[0]))), 1)

    def test_refusals_leave_the_settings_file_unchanged(self):
        self.ok("domain", "add", "office.test")
        self.ok("user", "add", "bob", "--password-stdin", stdin="pw\n")
        self.ok("filter", "add", "10.0.0.1")
        self.ok("forward", "add", "a@x.test", "b@y.test")
        self.ok("block", "add", "spam@x.test")
        self.ok("mx", "add", "example.com", "127.0.0.1:2525")
        # The blocked senders take less than 4096 bytes: 16 more of 254 characters fill them.
        for i in range(16):
            self.ok("block", "add", chr(ord("a") + i) * 250 + "@x.t")
        before = read(self.daemon.ini)
        folders = sorted(os.listdir(self.daemon.mail))
        refused = [
            (["domain", "add", "OFFICE.test"], None),          # duplicate, in any letter case
            (["domain", "add", "bad domain"], None),
            (["domain", "remove", "nowhere.test"], None),      # unknown
            (["user", "add", "BOB", "--password-stdin"], "pw\n"),
            (["user", "add", "../x", "--password-stdin"], "pw\n"),   # unsafe name
            (["user", "add", "queue", "--password-stdin"], "pw\n"),
            (["user", "add", "carol", "--password-stdin"], "\n"),    # empty password
            (["user", "passwd", "bob", "--password-stdin"], ""),
            (["user", "passwd", "nobody", "--password-stdin"], "pw\n"),
            (["user", "remove", "ADMIN"], None),
            (["user", "remove", "nobody"], None),
            (["filter", "add", "10.0.0.1"], None),
            (["filter", "add", "10.0.0.300"], None),           # bad address
            (["filter", "add", "10.0.0.9-10.0.0.1"], None),
            (["filter", "remove", "10.9.9.9"], None),
            (["forward", "add", "A@X.test", "B@Y.test"], None),
            (["forward", "remove", "nobody@x.test"], None),
            (["block", "add", "spam@x.test"], None),
            (["block", "add", "z" * 250 + "@x.t"], None),      # over the size limit
            (["block", "remove", "ham@x.test"], None),
            (["mx", "add", "other.com", "127.0.0.1:0"], None),    # bad port
            (["mx", "add", "other.com", "127.0.0.1:65536"], None),
            (["mx", "remove", "other.com"], None),
            (["mx", "add", "other.com", "smtp.isp.test:587", "--user", "me", "--password-stdin"], "\n"),
            (["mx", "add", "other.com", "smtp.isp.test:587", "--fingerprint", "AB:CD"], None),
            (["set", "Port", "70000"], None),                  # bad port
            (["set", "SmtpPort", "0"], None),
            (["set", "Port", "abc"], None),
            (["set", "LogLevel", "4"], None),
            (["set", "MailFolder", "relative"], None),
            (["set", "NoSuchKey", "1"], None),                 # unknown
            (["get", "NoSuchKey"], None),
        ]
        for args, stdin in refused:
            code, out, err = self.ctl(*args, stdin=stdin)
            self.assertEqual(code, 1, (args, out, err))
            self.assertEqual(out, "", args)
            lines = err.splitlines()
            self.assertEqual(len(lines), 1, (args, err))
            self.assertTrue(lines[0].startswith("larkspanctl: "), (args, err))
            self.assertEqual(read(self.daemon.ini), before, args)
        # The unsafe name made no folder anywhere.
        self.assertEqual(sorted(os.listdir(self.daemon.mail)), folders)
        self.assertFalse(os.path.exists(os.path.join(self.daemon.root, "x")))

        usage = [["domain"], ["domain", "add"], ["domain", "add", "a.test", "b.test"],
                 ["user", "add", "carl", "--bogus"], ["set", "Port"], ["filter", "mode", "bogus"],
                 ["bogus"], ["user", "add", "carl"]]   # no terminal for the password
        for args in usage:
            code, out, err = self.ctl(*args)
            self.assertEqual(code, 2, (args, out, err))
            self.assertEqual(read(self.daemon.ini), before, args)

    def test_a_name_that_starts_another_is_a_name_of_its_own(self):
        self.ok("user", "add", "bobby", "--password-stdin", stdin="pw1\n")
        self.ok("user", "add", "bob", "--password-stdin", stdin="pw2\n")
        names = [u["name"] for u in json.loads(self.ok("--json", "user", "list"))]
        self.assertEqual(names, ["admin", "bobby", "bob"])
        self.assertTrue(os.path.isdir(self.daemon.mailbox("bob")))
        self.ok("user", "remove", "bobby", "--delete-mail")
        self.assertFalse(os.path.exists(self.daemon.mailbox("bobby")))

    def test_json_output_parses(self):
        self.ok("domain", "add", "office.test")
        self.ok("filter", "add", "10.0.0.1-10.0.0.9", "--description", "lan")
        self.ok("forward", "add", "a@x.test", "b@y.test")
        self.ok("block", "add", "spam@x.test")
        self.ok("mx", "add", "*", "smarthost.test:2525")
        echo = "RemoteIP/Password"
        self.ok("set", echo, "--password-stdin", stdin="hidden\n")
        self.assertEqual(json.loads(self.ok("--json", "domain", "list")), [{"domain": "office.test"}])
        self.assertEqual(json.loads(self.ok("--json", "filter", "list")),
                         {"mode": "none", "entries": [{"description": "lan", "start": "10.0.0.1",
                                                       "end": "10.0.0.9"}]})
        self.assertEqual(json.loads(self.ok("--json", "forward", "list")),
                         [{"from": "a@x.test", "to": "b@y.test"}])
        self.assertEqual(json.loads(self.ok("--json", "block", "list")), [{"address": "spam@x.test"}])
        pin = ":".join(["AB"] * 32)
        self.ok("mx", "add", "office.test", "smtp.isp.test:587", "--user", "me@isp.test",
                "--password-stdin", "--fingerprint", pin, stdin="isp s3cret\n")
        self.assertEqual(json.loads(self.ok("--json", "mx", "list")),
                         [{"domain": "*", "server": "smarthost.test:2525", "user": "",
                           "hasPassword": False, "fingerprint": ""},
                          {"domain": "office.test", "server": "smtp.isp.test:587", "user": "me@isp.test",
                           "hasPassword": True, "fingerprint": pin}])
        listed = self.ok("mx", "list")
        self.assertIn("****", listed)
        self.assertNotIn("s3cret", listed)
        self.assertEqual(len(json.loads(self.ok("--json", "user", "list"))), 1)
        settings = {s["key"]: s for s in json.loads(self.ok("--json", "settings"))}
        self.assertEqual(settings["Port"]["value"], str(self.daemon.pop3_port))
        self.assertTrue(settings["Port"]["changed"])
        self.assertFalse(settings["ScanInterval"]["changed"])
        self.assertEqual(settings[echo]["value"], "****")
        self.assertEqual(self.ok("get", echo), "****\n")
        self.assertNotIn("hidden", self.ok("settings"))
        self.assertIn("mailboxes", json.loads(self.ctl("--json", "status")[1]))

    def test_two_programs_at_once_lose_neither_change(self):
        script = 'for i in 1 2 3 4 5 6 7 8 9 10; do "$0" "$1" domain add "$2$i.test" || exit 1; done'
        writers = [subprocess.Popen(["sh", "-c", script, LARKSPANCTL, "-c:" + self.daemon.ini, name],
                                    stdout=subprocess.DEVNULL)
                   for name in ("first", "second")]
        for writer in writers:
            self.assertEqual(writer.wait(60), 0)
        domains = [d["domain"] for d in json.loads(self.ok("--json", "domain", "list"))]
        self.assertEqual(sorted(domains), sorted("%s%d.test" % (n, i) for n in ("first", "second")
                                                 for i in range(1, 11)))

    def test_queue_of_a_running_daemon_retry_then_delete_with_a_report(self):
        # The relay's only mail host is down: the message waits in the queue between tries.
        self.daemon = Daemon(settings={"RelayMessages": 1, "HostName": "relay.here.test"},
                             lists={("Domains", "Extensions"): ["here.test"],
                                    ("Relay", "MxRecords"): ["*|127.0.0.1:%d" % free_port()]},
                             accounts=[("alice", "Alice", "pw")])
        self.addCleanup(self.daemon.dir.cleanup)
        self.addCleanup(self.daemon.stop)
        queue = os.path.join(self.daemon.mail, "queue")
        os.makedirs(queue)
        name = "0123456789ABCDEF0123456789ABCDEF"
        with open(os.path.join(queue, name + ".eml"), "wb") as f:
            f.write(b"x-sender: <alice@here.test>\r\nx-receiver: bob@far.test\r\n"
                    b"x-receiver: alice@here.test\r\nFrom: alice@here.test\r\n"
                    b"Subject: quarterly figures\r\n\r\nSee attached.\r\n")
        failed = "<RELAY> Delivery to 'bob@far.test' failed for now"
        self.daemon.start()
        self.assertTrue(self.daemon.wait_log(failed))

        entries = json.loads(self.ok("--json", "queue", "list"))
        self.assertEqual(len(entries), 1)
        self.assertEqual({k: entries[0][k] for k in ("id", "sender", "recipients", "tries")},
                         {"id": name + ".eml", "sender": "<alice@here.test>",
                          "recipients": ["bob@far.test"], "tries": 1})
        self.assertIn("cannot connect", entries[0]["lastError"])
        table = self.ok("queue", "list").splitlines()
        self.assertEqual(table[0].split(), ["ID", "Sender", "Recipients", "Tries", "Next", "try",
                                            "Last", "error"])
        self.assertTrue(table[1].startswith(name + ".eml  <alice@here.test>  bob@far.test  1 "))

        # One message, then all: each time the running server tries again at once.
        told = "The server (process %d) is looking at the queue now.\n" % self.daemon.proc.pid
        self.assertEqual(self.ok("queue", "retry", name), "Message %s is due now.\n" % name + told)
        self.assertTrue(self.daemon.wait_log(failed, count=2))
        self.assertEqual(self.ok("queue", "retry"), "1 message(s) due now.\n" + told)
        self.assertTrue(self.daemon.wait_log(failed, count=3))
        self.assertEqual(json.loads(self.ok("--json", "queue", "list"))[0]["tries"], 3)

        for args in (("queue", "retry", "nope"), ("queue", "delete", "nope"),
                     ("queue", "delete", "../" + name + ".eml")):
            code, out, err = self.ctl(*args)
            self.assertEqual((code, out), (1, ""), args)
            self.assertIn("No message '%s' in the queue" % args[2], err)
        self.assertEqual(self.ctl("queue", "delete")[0], 2)

        # The sender learns that the message was given up, in her own mailbox.
        self.assertEqual(self.ok("queue", "delete", name + ".eml", "--bounce"),
                         "Message %s.eml deleted; its sender <alice@here.test> gets a delivery "
                         "report.\n" % name + told)
        reports = self.daemon.wait_files("alice", 1)
        self.assertEqual(len(reports), 1)
        report = read(reports[0])
        for part in (b"x-sender: <>", b"Subject: Message not delivered", b"deleted by the administrator",
                     b"Final-Recipient: rfc822; bob@far.test\r\nAction: failed\r\nStatus: 5.0.0",
                     b"Subject: quarterly figures"):
            self.assertIn(part, report)
        self.assertNotIn(b"alice@here.test\r\nAction", report)
        self.assertEqual(self.ok("queue", "list"), "The queue is empty.\n")
        self.assertEqual(os.listdir(os.path.join(queue, "state")), [])

        # Without a server the change waits for its start.
        self.assertEqual(self.daemon.stop(), 0)
        with open(os.path.join(queue, "F" * 32 + ".eml"), "wb") as f:
            f.write(b"x-sender: <>\r\nx-receiver: carol@far.test\r\n\r\nHello.\r\n")
        self.assertEqual(self.ok("queue", "delete", "F" * 32, "--bounce"),
                         "Message %s.eml deleted.\n" % ("F" * 32)
                         + "No server runs; the change takes effect at its next start.\n")
        self.assertEqual(len(self.daemon.eml_files("alice")), 1)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_another_users_store_is_refused_with_a_hint(self):
        os.chmod(self.daemon.root, 0o755)
        before = read(self.daemon.ini)
        for mode in (0o600, 0o644):   # unreadable; readable but not writable
            os.chmod(self.daemon.ini, mode)
            code, _, err = self.ctl("domain", "add", "office.test", user=65534)
            self.assertEqual(code, 1, err)
            self.assertIn("sudo -u root", err)
            self.assertEqual(read(self.daemon.ini), before)
            self.assertEqual(os.listdir(self.daemon.root).count("larkspan.ini"), 1)
        os.chmod(self.daemon.ini, 0o600)
        # Root editing it keeps it the owner's: here the file stays root's, mode 0600.
        self.ok("domain", "add", "office.test")
        self.assertEqual(os.stat(self.daemon.ini).st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()
