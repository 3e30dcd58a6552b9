# Shared start of the benchmark scripts, and the larkspand they measure. Source it, don't run it.
#
# Sets ROOT to the repository root and SHARED_BENCH to the shared benchmark tools (load clients,
# private Postfix and Dovecot): ../shared/bench beside the repository root, as CI has it, or the
# folder SHARED_BENCH names. Stops the script with a message when that folder is not there.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARED_BENCH="${SHARED_BENCH:-$ROOT/../shared/bench}"
if [ ! -d "$SHARED_BENCH" ]; then
    echo "$(basename "$0"): no shared benchmark tools at $(realpath -m "$SHARED_BENCH")" >&2
    echo "  They belong in ../shared/bench beside the repository root; set SHARED_BENCH to" >&2
    echo "  their folder when they are elsewhere." >&2
    exit 1
fi
SHARED_BENCH="$(cd "$SHARED_BENCH" && pwd)"

# larkspand for a benchmark, with a fresh configuration under $WORK (which the script makes):
#   start_daemon NAME [KEY=VALUE ...]
# writes $WORK/NAME/larkspan.ini (free ports, domain bench.test, users bench1..bench4 with the
# password benchpass and their mailbox folders, "LogLevel" $LOG_LEVEL, room for 200 sessions,
# the further settings given), starts $LARKSPAND on it and sets DAEMON_PID, DAEMON_DIR, INI,
# SMTP_PORT, POP3_PORT and MAIL_DIR. stop_daemon ends it. The list encoding comes from the
# integration test harness.
DAEMON_PID=""
start_daemon() {
    DAEMON_DIR="$WORK/$1"
    shift
    mkdir -p "$DAEMON_DIR"
    read -r SMTP_PORT POP3_PORT INI < <(PYTHONPATH="$ROOT/tests/integration" /usr/bin/python3 - \
        "$DAEMON_DIR" "${LOG_LEVEL:-1}" "$@" <<'PY'
import os, sys
from larkspan import free_port, letters, string_array, accounts_blob
root, level, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
mail = os.path.join(root, "mail") + "/"
smtp, pop3 = free_port(), free_port()
users = [("bench%d" % i, "Bench %d" % i, "benchpass") for i in range(1, 5)]
ini = os.path.join(root, "larkspan.ini")
with open(ini, "w", newline="") as f:
    f.write("[Settings]\r\nPort=%d\r\nSmtpPort=%d\r\nMailFolder=%s\r\nLogLevel=%s\r\n"
            "LogPath=%s\r\nConnectionsLimit=200\r\nTimeout=300\r\n" % (pop3, smtp, mail, level, root))
    for setting in extra:
        f.write(setting + "\r\n")
    f.write("[Domains]\r\nExtensions=%s\r\n" % letters(string_array(["bench.test"])))
    f.write("[UserAccounts]\r\nUsers=%s\r\n" % letters(accounts_blob(users)))
print(smtp, pop3, ini)
PY
    )
    MAIL_DIR="$DAEMON_DIR/mail"
    "$LARKSPAND" "-c:$INI" > "$DAEMON_DIR/stdout.log" 2>&1 &
    DAEMON_PID=$!
    for _ in $(seq 1 200); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$SMTP_PORT") 2>/dev/null && [ -d "$MAIL_DIR/bench1" ]; then
            return 0
        fi
        sleep 0.05
    done
    echo "$(basename "$0"): larkspand did not start:" >&2; cat "$DAEMON_DIR/stdout.log" >&2; exit 1
}

stop_daemon() {
    if [ -n "$DAEMON_PID" ] && kill -0 "$DAEMON_PID" 2>/dev/null; then
        kill -TERM "$DAEMON_PID"
        wait "$DAEMON_PID" 2>/dev/null || true
    fi
    DAEMON_PID=""
}

# kib FIELD PID: a figure of /proc/PID/status in kB (VmRSS, VmHWM).
kib() { awk -v k="$1" '/^'"$1"':/{print $2}' "/proc/$2/status"; }
