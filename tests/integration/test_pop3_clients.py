"""Real POP3 clients against the daemon: Python's poplib, curl and fetchmail fetch mail that
smtplib sent. Each gets the mailbox file with a Return-Path line in place of its envelope lines;
the file holds the text dot-stuffed as it came over SMTP, so after the client's own unstuffing
each sees exactly the message smtplib sent below the server's head lines."""
import getpass
import os
import poplib
import shutil
import smtplib
import subprocess
import tempfile
import unittest

from larkspan import Daemon

USER, PASSWORD, DOMAIN = "alice", "Secret1", "here.test"


def message(subject):
    return (b"From: Sam <sam@far.test>\r\nTo: Alice <alice@" + DOMAIN.encode() + b">\r\n"
            b"Subject: " + subject + b"\r\n\r\n"
            b"First line\r\n.one leading dot\r\n..two leading dots\r\n100% done\r\n")


def served(stored):
    """What the server sends of a mailbox file: a Return-Path line in place of the envelope."""
    lines = stored.split(b"\r\n")
    while lines[0].lower().startswith((b"x-sender:", b"x-receiver:")):
        lines.pop(0)
    return b"\r\n".join([b"Return-Path: <sam@far.test>"] + lines)


def unstuffed(stored):
    """What a POP3 client makes of a stored message: a leading dot of a line is dropped."""
    return b"\r\n".join(l[1:] if l.startswith(b".") else l for l in served(stored).split(b"\r\n"))


class Pop3ClientsTest(unittest.TestCase):
    def setUp(self):
        self.daemon = Daemon(lists={("Domains", "Extensions"): [DOMAIN]},
                             accounts=[("admin", "Administrator", ""), (USER, "Alice", PASSWORD)])
        self.daemon.start()
        self.addCleanup(self.daemon.dir.cleanup)
        self.addCleanup(self.daemon.stop)

    def send(self, subjects):
        """Sends one message per subject; returns the mailbox files with their contents, oldest
        first, and checks that each holds the envelope, a trace line and the message."""
        sent = []
        with smtplib.SMTP("127.0.0.1", self.daemon.smtp_port, timeout=10) as smtp:
            for subject in subjects:
                text = message(subject)
                smtp.sendmail("sam@far.test", ["%s@%s" % (USER, DOMAIN)], text)
                sent.append(text)
        files = self.daemon.wait_files(USER, len(subjects))
        self.assertEqual(len(files), len(subjects))
        stored = {}
        for path in files:
            with open(path, "rb") as f:
                stored[path] = f.read()
        # In arrival order: the order the server numbers them in.
        ordered = sorted(files, key=lambda p: (os.stat(p).st_mtime_ns, os.path.basename(p)))
        for path, text in zip(ordered, sent):
            head = b"x-sender: <sam@far.test>\r\nx-receiver: <%s@%s>\r\nReceived: from " % (
                USER.encode(), DOMAIN.encode())
            self.assertTrue(stored[path].startswith(head), stored[path][:200])
            self.assertTrue(unstuffed(stored[path]).endswith(b"GMT\r\n" + text))
            self.assertTrue(served(stored[path]).startswith(b"Return-Path: <sam@far.test>\r\n"
                                                            b"Received: from "))
        return [(p, stored[p]) for p in ordered]

    def test_poplib_lists_reads_and_deletes(self):
        (first, one), (second, two) = self.send([b"one", b"two"])
        pop = poplib.POP3("127.0.0.1", self.daemon.pop3_port, timeout=10)
        self.assertEqual(pop.getwelcome(), b"+OK Larkspan Mail Server ready")
        pop.user(USER)
        pop.pass_(PASSWORD)
        # Sizes are those of what RETR sends.
        self.assertEqual(pop.stat(), (2, len(served(one)) + len(served(two))))
        self.assertEqual(pop.list()[1], [b"1 %d" % len(served(one)), b"2 %d" % len(served(two))])
        ids = [os.path.splitext(os.path.basename(p))[0].encode() for p in (first, second)]
        self.assertEqual(pop.uidl()[1], [b"1 " + ids[0], b"2 " + ids[1]])

        header = served(one)[:served(one).index(b"\r\n\r\n")].split(b"\r\n") + [b""]
        self.assertEqual(pop.top(1, 0)[1], header)
        self.assertEqual(pop.top(1, 2)[1], header + [b"First line", b".one leading dot"])

        for number, stored in ((1, one), (2, two)):
            response, lines, octets = pop.retr(number)
            self.assertEqual(response, b"+OK %d octets" % len(served(stored)))
            self.assertEqual(b"\r\n".join(lines) + b"\r\n", unstuffed(stored))
        pop.dele(1)
        with self.assertRaises(poplib.error_proto):
            pop.retr(1)
        self.assertEqual(pop.quit(), b"+OK session ended")
        self.assertFalse(os.path.exists(first))
        self.assertTrue(os.path.exists(second))

    def test_curl_lists_and_retrieves(self):
        [(path, stored)] = self.send([b"curl"])
        url = "pop3://127.0.0.1:%d/" % self.daemon.pop3_port
        listing = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", USER + ":" + PASSWORD, url],
                                 capture_output=True, timeout=60)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(listing.stdout, b"1 %d\r\n" % len(served(stored)))
        fetched = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", USER + ":" + PASSWORD,
                                  url + "1"], capture_output=True, timeout=60)
        self.assertEqual(fetched.returncode, 0, fetched.stderr)
        self.assertEqual(fetched.stdout, unstuffed(stored))
        self.assertTrue(os.path.exists(path))

    @unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
    def test_fetchmail_fetches_everything_and_deletes_it(self):
        stored = self.send([b"fetch one", b"fetch two"])
        work = tempfile.mkdtemp(prefix="fetchmail-")
        self.addCleanup(shutil.rmtree, work, True)
        out = os.path.join(work, "delivered")
        rc = os.path.join(work, "fetchmailrc")
        with open(rc, "w") as f:
            f.write('poll 127.0.0.1 with proto POP3 port %d\n'
                    '  user "%s" there with password "%s" is "%s" here\n'
                    '  options fetchall no keep no rewrite\n'
                    '  mda "cat >> %s"\n' % (self.daemon.pop3_port, USER, PASSWORD,
                                             getpass.getuser(), out))
        os.chmod(rc, 0o600)
        # A home of its own: no real configuration or id file is read or written.
        env = dict(os.environ, HOME=work, FETCHMAILHOME=work)
        run = subprocess.run(["fetchmail", "-f", rc, "--nosyslog", "--invisible", "--sslproto", "", "-v"],
                             capture_output=True, env=env, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with open(out, "rb") as f:
            delivered = f.read()
        # The delivery program gets the text with LF line ends.
        self.assertEqual(delivered, b"".join(unstuffed(s) for _, s in stored).replace(b"\r\n", b"\n"))
        self.assertEqual(self.daemon.eml_files(USER), [])
        self.assertTrue(self.daemon.wait_log("<POP3> Deleting messages..."))


if __name__ == "__main__":
    unittest.main()
