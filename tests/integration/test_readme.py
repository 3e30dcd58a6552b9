"""The README's "First mail in five minutes" runs as written: its commands, taken from the
README itself, run in one shell as a user who is not root (nobody, when the test runs as root),
with a HOME of its own and the built programs where the README says they are (build/bin/ of
the current folder). A message sent by swaks must come back through curl, and the server
started in the background must be gone at the end."""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from larkspan import LARKSPAND

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")
LARKSPANCTL = os.environ.get("LARKSPANCTL") or os.path.join(os.path.dirname(LARKSPAND), "larkspanctl")
SECTION = "## First mail in five minutes"


def section_commands(text, heading):
    """The indented code blocks of one README section, joined into one shell script."""
    lines = text.split("\n")
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    script = []
    for line in lines[start:end]:
        if line.startswith("    "):
            script.append(line[4:])
    return "\n".join(script) + "\n"


def port_taken(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


class ReadmeTest(unittest.TestCase):
    def test_first_mail_in_five_minutes_as_written(self):
        for tool in ("swaks", "curl"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        # As root, the section runs in a network namespace of its own, where its fixed ports are
        # free whatever else runs on the machine.
        private_network = (os.geteuid() == 0 and shutil.which("ip") and shutil.which("unshare")
                           and subprocess.run(["unshare", "--net", "true"]).returncode == 0)
        for port in () if private_network else (1100, 2525):
            if port_taken(port):
                self.skipTest("port %d is in use on this machine" % port)
        with open(README) as f:
            script = section_commands(f.read(), SECTION)
        self.assertIn("larkspand -c:", script)

        # A clone as the README's reader has it: the programs in build/bin/, a home of its own.
        clone = tempfile.mkdtemp(prefix="larkspan-readme-")
        self.addCleanup(shutil.rmtree, clone, True)
        os.chmod(clone, 0o755)
        os.makedirs(os.path.join(clone, "build", "bin"))
        for program in (LARKSPAND, LARKSPANCTL):
            shutil.copy(program, os.path.join(clone, "build", "bin"))
        home = os.path.join(clone, "home")
        os.mkdir(home, 0o700)

        command = ["bash", "-e", "-c", script]
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(home, nobody.pw_uid, nobody.pw_gid)
            command = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                       "--clear-groups"] + command
        if private_network:
            command = ["unshare", "--net", "sh", "-c", '%s link set lo up && exec "$@"'
                       % shutil.which("ip"), "sh"] + command
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                       "LANG": "C.UTF-8"}
        lock = os.path.join(home, "larkspan", "larkspan.ini.server.lock")
        self.addCleanup(self.end_server, lock)

        # Files, not pipes: a server left running by a failed step would hold a pipe open.
        with open(os.path.join(clone, "stdout"), "w+b") as stdout, \
                open(os.path.join(clone, "stderr"), "w+b") as stderr:
            done = subprocess.run(command, cwd=clone, env=environment, stdout=stdout,
                                  stderr=stderr, stdin=subprocess.DEVNULL, timeout=300)
            stdout.seek(0)
            stderr.seek(0)
            out = stdout.read().decode("utf-8", "replace")
            err = stderr.read().decode("utf-8", "replace")
        report = "script:\n%s\nstdout:\n%s\nstderr:\n%s\nserver:\n%s" % (
            script, out, err, self.server_output(home))
        self.assertEqual(done.returncode, 0, report)
        # swaks shows the dialogue, its own lines marked "<-" and "->"; curl prints the fetched
        # message as it is.
        self.assertIn("250 OK: Queued as:", out, report)
        lines = out.splitlines()
        self.assertIn("Subject: First mail", lines, report)
        self.assertTrue(any(line == "Hello, Alice." for line in lines), report)
        # The last command stopped the server: it ends by itself, cleanly.
        self.assertTrue(self.wait_ended(lock), report)
        with open(os.path.join(home, "larkspan", "larkmail.log")) as log:
            self.assertIn("*** APPLICATION STOPPED ***", log.read())

    def server_output(self, home):
        try:
            with open(os.path.join(home, "larkspan", "larkspand.out")) as f:
                return f.read()
        except OSError:
            return "(none)"

    def server_pid(self, lock):
        try:
            with open(lock) as f:
                return int(f.readline())
        except (OSError, ValueError):
            return 0

    def wait_ended(self, lock, timeout=30):
        pid = self.server_pid(lock)
        deadline = time.time() + timeout
        while pid and alive(pid) and time.time() < deadline:
            time.sleep(0.05)
        return not pid or not alive(pid)

    def end_server(self, lock):
        """A script that failed half-way leaves its server running: it ends here."""
        pid = self.server_pid(lock)
        if pid and alive(pid):
            os.kill(pid, signal.SIGTERM)
            if not self.wait_ended(lock):
                os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
