#!/usr/bin/env bash
# POP3 retrieval benchmark: larkspand and a private Dovecot, both on loopback, measured in one run
# with the same load client and mailboxes of the same messages. Prints the shared matrix for each
# server (one client: 1000 x 4 KiB and 100 x 1 MiB, warm and cold+DELE; four clients at once:
# 4 x 250 x 4 KiB), a four-client 1 MiB run, and larkspand's peak resident memory.
#
# Needs root (Dovecot is installed with apt-get and runs as root). Figures only: nothing here
# passes or fails.
#
# Environment: LARKSPAND [build/bin/larkspand], SHARED_BENCH [../shared/bench],
#   BENCH_WORK [${TMPDIR:-/tmp}/mailbench], RUNS [3], OURS_POP3_PORT [1111],
#   KEEP_PEER=1 leaves Dovecot running afterwards.
set -euo pipefail
. "$(dirname "$0")/common.sh"
LARKSPAND="${LARKSPAND:-$ROOT/build/bin/larkspand}"
export BENCH_WORK="${BENCH_WORK:-${TMPDIR:-/tmp}/mailbench}"
export RUNS="${RUNS:-3}"
OURS_PORT="${OURS_POP3_PORT:-1111}"
PASS=benchpass
OURS="$BENCH_WORK/larkspan"

[ -x "$LARKSPAND" ] || { echo "no daemon at $LARKSPAND (set LARKSPAND)" >&2; exit 1; }
if (exec 3<>"/dev/tcp/127.0.0.1/$OURS_PORT") 2>/dev/null; then
    echo "127.0.0.1:$OURS_PORT is taken; choose another with OURS_POP3_PORT" >&2; exit 1
fi

"$SHARED_BENCH/peers/setup-dovecot.sh"

# larkspand with users bench1..bench4 / benchpass and a mail folder of its own. The INI is
# written with the test harness's encoders of the stored account list.
rm -rf "$OURS"; mkdir -p "$OURS/mail"
python3 - "$ROOT/tests/integration" "$OURS" "$OURS_PORT" "$PASS" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from larkspan import accounts_blob, free_port, letters
ours, port, password = sys.argv[2], int(sys.argv[3]), sys.argv[4]
users = [("admin", "Administrator", "")] + [("bench%d" % i, "Bench", password) for i in range(1, 5)]
with open(ours + "/larkspan.ini", "w", newline="") as f:
    f.write("[Settings]\r\nPort=%d\r\nSmtpPort=%d\r\nMailFolder=%s/mail/\r\nLogPath=%s\r\n"
            "ConnectionsLimit=50\r\n[UserAccounts]\r\nUsers=%s\r\n"
            % (port, free_port(), ours, ours, letters(accounts_blob(users))))
PY
"$LARKSPAND" "-c:$OURS/larkspan.ini" > "$OURS/server.log" 2>&1 &
DAEMON=$!
cleanup() {
    kill -TERM "$DAEMON" 2>/dev/null && wait "$DAEMON" 2>/dev/null || true
    [ "${KEEP_PEER:-0}" = 1 ] || "$SHARED_BENCH/peers/stop-dovecot.sh" >/dev/null 2>&1 || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$OURS_PORT") 2>/dev/null && break
    sleep 0.1
done
echo "larkspand: POP3 on 127.0.0.1:$OURS_PORT (pid $DAEMON), start RSS $(awk '/VmRSS/{print $2" "$3}' /proc/$DAEMON/status)"

SKIP_SMTP=1 "$SHARED_BENCH/bench-matrix.sh"
LABEL=larkspan SKIP_SMTP=1 POP3_PORT="$OURS_PORT" MBOX_LAYOUT=flat MBOX_DIR="$OURS/mail/%u" \
    MBOX_OWNER=root "$SHARED_BENCH/bench-matrix.sh"

# Four clients at once on 1 MiB messages (25 each), both servers.
for i in 1 2 3 4; do
    python3 "$SHARED_BENCH/fill-mailbox.py" "$BENCH_WORK/mail/bench$i/Maildir" 25 1024 --owner mailbench --clear >/dev/null
    python3 "$SHARED_BENCH/fill-mailbox.py" "$OURS/mail/bench$i" 25 1024 --layout flat --owner root --clear >/dev/null
done
echo "== four clients x 25 x 1 MiB"
python3 "$SHARED_BENCH/pop3-load.py" 127.0.0.1 "${DOVECOT_POP3_PORT:-1110}" 'bench{i}' "$PASS" --clients 4 --warmup --runs "$RUNS" \
    | sed 's/^/dovecot  | /'
python3 "$SHARED_BENCH/pop3-load.py" 127.0.0.1 "$OURS_PORT" 'bench{i}' "$PASS" --clients 4 --warmup --runs "$RUNS" \
    | sed 's/^/larkspan | /'

echo "larkspand: peak RSS $(awk '/VmHWM/{print $2" "$3}' /proc/$DAEMON/status), threads now $(awk '/Threads/{print $2}' /proc/$DAEMON/status)"
