"""Real IMAP clients against the daemon on the mailboxes POP3 serves: Python's imaplib (select,
fetch, store, search, expunge, STARTTLS and implicit TLS, IDLE), curl's imap://, mbsync from isync
syncing both ways with a local Maildir, and neomutt reading INBOX in batch mode. POP3 and IMAP
share a mailbox: UIDL stays the same after IMAP use and a restart, a POP3 deletion reaches an open
IMAP session as EXPUNGE, and an IMAP expunge removes the file."""
import imaplib
import os
import poplib
import re
import shutil
import smtplib
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from larkspan import Daemon, free_port

USER, PASSWORD, DOMAIN = "alice", "Secret1", "here.test"


def message(subject, body=b"First line\r\n.a leading dot\r\nSecond line\r\n"):
    return (b"From: Sam <sam@far.test>\r\nTo: Alice <alice@" + DOMAIN.encode() + b">\r\n"
            b"Subject: " + subject + b"\r\nMessage-ID: <" + subject + b"@far.test>\r\n\r\n" + body)


def served(stored):
    """What a client reads of a mailbox file: a Return-Path line in place of the envelope, and the
    text with the SMTP dot-stuffing undone (as a POP3 client has it after undoing RETR's)."""
    lines = stored.split(b"\r\n")
    while lines[0].lower().startswith((b"x-sender:", b"x-receiver:")):
        lines.pop(0)
    lines = [l[1:] if l.startswith(b".") else l for l in lines]
    return b"\r\n".join([b"Return-Path: <sam@far.test>"] + lines)


def tls_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class ImapClientsTest(unittest.TestCase):
    def setUp(self):
        self.imap_port, self.imaps_port = free_port(), free_port()
        self.daemon = Daemon(settings={"ImapPort": self.imap_port, "ImapsPort": self.imaps_port},
                             lists={("Domains", "Extensions"): [DOMAIN]},
                             accounts=[("admin", "Administrator", ""), (USER, "Alice", PASSWORD)])
        self.daemon.start()
        self.addCleanup(self.daemon.dir.cleanup)
        self.addCleanup(self.daemon.stop)
        self.assertTrue(self.daemon.wait_log("<IMAP> Server started on port %d." % self.imaps_port))

    def send(self, subjects):
        before = len(self.daemon.eml_files(USER))
        with smtplib.SMTP("127.0.0.1", self.daemon.smtp_port, timeout=10) as smtp:
            for subject in subjects:
                smtp.sendmail("sam@far.test", ["%s@%s" % (USER, DOMAIN)], message(subject))
        files = self.daemon.wait_files(USER, before + len(subjects))
        self.assertEqual(len(files), before + len(subjects))
        return sorted(files, key=lambda p: (os.stat(p).st_mtime_ns, os.path.basename(p)))

    def imap(self):
        client = imaplib.IMAP4("127.0.0.1", self.imap_port, timeout=10)
        client.login(USER, PASSWORD)
        return client

    def pop3_uidl(self):
        pop = poplib.POP3("127.0.0.1", self.daemon.pop3_port, timeout=10)
        pop.user(USER)
        pop.pass_(PASSWORD)
        listing = pop.uidl()[1]
        pop.quit()
        return listing

    def test_imaplib_select_fetch_store_search_expunge(self):
        files = self.send([b"one", b"two", b"three"])
        stored = [open(p, "rb").read() for p in files]
        client = self.imap()
        typ, data = client.select("INBOX")
        self.assertEqual((typ, data), ("OK", [b"3"]))
        # BODY[] is what POP3 serves, RFC822.SIZE its length; BODY.PEEK leaves \Seen alone.
        typ, data = client.uid("FETCH", "1:*", "(UID FLAGS RFC822.SIZE BODY.PEEK[])")
        self.assertEqual(typ, "OK")
        bodies = [part for part in data if isinstance(part, tuple)]
        self.assertEqual([b for _, b in bodies], [served(s) for s in stored])
        for (head, body), uid in zip(bodies, (1, 2, 3)):
            self.assertIn(b"UID %d FLAGS () RFC822.SIZE %d" % (uid, len(body)), head)
        typ, data = client.fetch("2", "(BODY[HEADER.FIELDS (SUBJECT)] ENVELOPE)")
        self.assertIn(b"Subject: two\r\n\r\n", data[0][1])
        self.assertIn(b'"two" (("Sam" NIL "sam" "far.test"))', data[1])
        self.assertIn(b"FLAGS (\\Seen)", data[1])
        typ, data = client.store("1", "+FLAGS", "(\\Flagged $Work)")
        self.assertEqual(data, [b"1 (FLAGS (\\Flagged $Work))"])
        self.assertEqual(client.search(None, "SEEN")[1], [b"2"])
        self.assertEqual(client.search(None, "OR", "FLAGGED", "SUBJECT", "three")[1], [b"1 3"])
        self.assertEqual(client.search("UTF-8", "NOT", "KEYWORD", "$Work", "SINCE", "1-Jan-2020")[1], [b"2 3"])
        self.assertEqual(client.uid("SEARCH", "BODY", "\"second LINE\"")[1], [b"1 2 3"])
        # Expunge: the file goes, and POP3 no longer lists the message.
        client.store("2", "+FLAGS", "\\Deleted")
        typ, data = client.expunge()
        self.assertEqual(data, [b"2"])
        self.assertFalse(os.path.exists(files[1]))
        self.assertEqual(len(self.pop3_uidl()), 2)
        # Flags and UIDs hold in a new session.
        second = self.imap()
        second.select("INBOX", readonly=True)
        self.assertEqual(second.fetch("1:*", "(UID FLAGS)")[1],
                         [b"1 (UID 1 FLAGS (\\Flagged $Work))", b"2 (UID 3 FLAGS ())"])
        second.logout()
        client.logout()

    def test_starttls_and_implicit_tls(self):
        self.send([b"secret"])
        client = imaplib.IMAP4("127.0.0.1", self.imap_port, timeout=10)
        self.assertIn("STARTTLS", client.capabilities)
        client.starttls(ssl_context=tls_context())
        client.login(USER, PASSWORD)
        self.assertEqual(client.select("INBOX")[1], [b"1"])
        client.logout()
        secure = imaplib.IMAP4_SSL("127.0.0.1", self.imaps_port, ssl_context=tls_context(), timeout=10)
        secure.login(USER, PASSWORD)
        self.assertEqual(secure.select("INBOX")[1], [b"1"])
        self.assertIn(b"Subject: secret", secure.fetch("1", "(BODY.PEEK[HEADER])")[1][0][1])
        secure.logout()
        self.assertTrue(any("<IMAP> " in l and "LOGIN ****" in l for l in self.daemon.log()))
        self.assertFalse(any(PASSWORD in l for l in self.daemon.log()))

    def test_pop3_and_imap_share_the_mailbox(self):
        self.send([b"one", b"two"])
        before = self.pop3_uidl()
        client = self.imap()
        client.select("INBOX")
        client.store("1:*", "+FLAGS", "\\Seen")
        client.logout()
        self.assertEqual(self.pop3_uidl(), before)
        self.daemon.stop()
        self.daemon.start()
        self.assertEqual(self.pop3_uidl(), before)
        # A POP3 DELE and QUIT reach an open IMAP session as EXPUNGE.
        client = self.imap()
        client.select("INBOX")
        self.assertEqual(client.fetch("1:*", "(UID FLAGS)")[1],
                         [b"1 (UID 1 FLAGS (\\Seen))", b"2 (UID 2 FLAGS (\\Seen))"])
        pop = poplib.POP3("127.0.0.1", self.daemon.pop3_port, timeout=10)
        pop.user(USER)
        pop.pass_(PASSWORD)
        pop.dele(1)
        pop.quit()
        client.noop()
        self.assertEqual(client.response("EXPUNGE"), ("EXPUNGE", [b"1"]))
        # IDLE hears of an SMTP delivery.
        tag = client._new_tag()
        client.send(tag + b" IDLE\r\n")
        self.assertTrue(client.readline().startswith(b"+ "))
        self.send([b"three"])
        line = client.readline()
        self.assertEqual(line, b"* 2 EXISTS\r\n")
        client.send(b"DONE\r\n")
        self.assertEqual(client.readline(), tag + b" OK IDLE terminated\r\n")
        self.assertEqual(client.fetch("2", "(UID)")[1], [b"2 (UID 3)"])
        client.logout()

    def test_curl_lists_and_fetches(self):
        files = self.send([b"curl"])
        base = "imap://127.0.0.1:%d/" % self.imap_port
        listing = subprocess.run(["curl", "-sS", "--max-time", "20", "--user", "%s:%s" % (USER, PASSWORD), base],
                                 capture_output=True, check=True).stdout
        self.assertEqual(listing, b'* LIST (\\HasNoChildren) "/" INBOX\r\n')
        body = subprocess.run(["curl", "-sS", "--max-time", "20", "--user", "%s:%s" % (USER, PASSWORD),
                               base + "INBOX;UID=1"], capture_output=True, check=True).stdout
        self.assertEqual(body, served(open(files[0], "rb").read()))

    def test_mbsync_both_ways(self):
        if not shutil.which("mbsync"):
            self.skipTest("mbsync (isync) is not installed")
        self.send([b"one", b"two"])
        work = tempfile.mkdtemp(prefix="mbsync-", dir=self.daemon.root)
        maildir = os.path.join(work, "mail") + "/"
        os.makedirs(maildir)
        config = os.path.join(work, "mbsyncrc")
        with open(config, "w") as f:
            f.write("IMAPAccount larkspan\nHost 127.0.0.1\nPort %d\nUser %s\nPass %s\n"
                    "SSLType None\nAuthMechs LOGIN\n\n"
                    "IMAPStore remote\nAccount larkspan\n\n"
                    "MaildirStore local\nPath %s\nInbox %sINBOX\n\n"
                    "Channel inbox\nFar :remote:INBOX\nNear :local:INBOX\nCreate Near\n"
                    "Sync All\nSyncState *\nExpunge None\n" % (self.imap_port, USER, PASSWORD, maildir, maildir))

        def sync():
            result = subprocess.run(["mbsync", "-c", config, "-a"], capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        def local_files():
            return sorted(os.listdir(os.path.join(maildir, "INBOX", "cur"))
                          + os.listdir(os.path.join(maildir, "INBOX", "new")))

        sync()
        self.assertEqual(len(local_files()), 2)
        # A flag set locally (Maildir's "F" for \Flagged) goes to the server.
        cur = os.path.join(maildir, "INBOX", "cur")
        new = os.path.join(maildir, "INBOX", "new")
        for name in os.listdir(new):
            os.rename(os.path.join(new, name), os.path.join(cur, name + ":2,"))
        name = sorted(os.listdir(cur))[0]
        base = name.split(":2,")[0]
        os.rename(os.path.join(cur, name), os.path.join(cur, base + ":2,F"))
        sync()
        client = self.imap()
        client.select("INBOX", readonly=True)
        flags = client.fetch("1:*", "(FLAGS)")[1]
        self.assertEqual(sum(1 for f in flags if b"\\Flagged" in f), 1, flags)
        client.logout()
        # A new message on the server comes down.
        self.send([b"three"])
        sync()
        self.assertEqual(len(local_files()), 3)

    def test_neomutt_reads_inbox(self):
        if not shutil.which("neomutt"):
            self.skipTest("neomutt is not installed")
        self.send([b"mutt-subject"])
        home = tempfile.mkdtemp(prefix="neomutt-", dir=self.daemon.root)
        rc = os.path.join(home, "muttrc")
        with open(rc, "w") as f:
            f.write('set imap_user="%s"\nset imap_pass="%s"\nset ssl_starttls=no\nset ssl_force_tls=no\n'
                    'set folder="imap://127.0.0.1:%d/"\nset spoolfile="+INBOX"\n'
                    'set header_cache=""\nset message_cachedir=""\nset wait_key=no\nset quit=yes\n'
                    % (USER, PASSWORD, self.imap_port))
        out = os.path.join(home, "message.txt")
        # neomutt needs a terminal: script(1) gives it one. It opens INBOX, pipes the first
        # message to a file and quits.
        command = ("neomutt -n -F %s -f imap://127.0.0.1:%d/INBOX "
                   "-e \"push '<pipe-message>cat > %s<enter><quit>'\"" % (rc, self.imap_port, out))
        result = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True, timeout=60,
                                env=dict(os.environ, HOME=home, TERM="xterm"), stdin=subprocess.DEVNULL)
        if not os.path.exists(out):
            self.fail("neomutt saved nothing: %r %r" % (result.stdout[-500:], result.stderr[-500:]))
        with open(out, "rb") as f:
            text = f.read()
        self.assertIn(b"Subject: mutt-subject", text)
        self.assertIn(b"First line", text)


if __name__ == "__main__":
    unittest.main()
