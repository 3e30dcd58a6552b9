#!/usr/bin/env bash
# SMTP benchmark of larkspand beside a private Postfix, in one run on one machine.
#
#   1. Throughput: Postfix's smtp-source sends COUNT messages of 4 KiB with 1, 10 and 20
#      parallel sessions (one connection per message), to larkspand and, when it runs, to the
#      private Postfix of ../shared/bench (127.0.0.1:2525, peers/setup-postfix.sh). For each
#      server: messages per second accepted (250 after the final ".") and delivered (files in
#      the recipient's mailbox).
#   2. Memory: a fresh larkspand receives one BIG_MB message (curl smtp:// upload); prints the
#      server's peak resident memory (VmHWM, and VmRSS sampled during the upload) and checks
#      that the delivered file holds the message intact.
#
# usage: bench/smtp-bench.sh            (environment: see the defaults below)
# Prints figures only; it never fails because of them. Loopback only.
set -euo pipefail

. "$(dirname "$0")/common.sh"
LARKSPAND="${LARKSPAND:-$ROOT/build/bin/larkspand}"
COUNT="${COUNT:-2000}"                 # messages per throughput run
SESSIONS="${SESSIONS:-1 10 20}"        # parallel sessions of each run
SIZE_KB="${SIZE_KB:-4}"
BIG_MB="${BIG_MB:-100}"                # size of the single large message
LOG_LEVEL="${LOG_LEVEL:-1}"            # larkspand's "LogLevel" (1 = errors only)
POSTFIX_LISTEN="${POSTFIX_LISTEN:-127.0.0.1:2525}"
BENCH_WORK="${BENCH_WORK:-${TMPDIR:-/tmp}/mailbench}"
WAIT_TIMEOUT="${WAIT_TIMEOUT:-300}"
export WAIT_TIMEOUT

[ -x "$LARKSPAND" ] || { echo "smtp-bench: no larkspand at $LARKSPAND (set LARKSPAND)" >&2; exit 1; }
LOAD="$SHARED_BENCH/smtp-load.sh"
[ -x "$LOAD" ] || { echo "smtp-bench: no $LOAD (set SHARED_BENCH)" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/larkspan-bench.XXXXXX")"
trap 'stop_daemon; rm -rf "$WORK"' EXIT

echo "# SMTP benchmark $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, loadavg $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# $COUNT messages of $SIZE_KB KiB per run, one connection per message"

postfix_up=0
if (exec 3<>"/dev/tcp/${POSTFIX_LISTEN%:*}/${POSTFIX_LISTEN##*:}") 2>/dev/null; then
    postfix_up=1
else
    echo "# Postfix: nothing listens on $POSTFIX_LISTEN (run $SHARED_BENCH/peers/setup-postfix.sh); larkspand only"
fi

start_daemon throughput
for sessions in $SESSIONS; do
    # Taken back to back, so both see the same load on the machine.
    printf 'larkspand sessions=%-3s ' "$sessions"
    RCPT_USER=bench1 "$LOAD" 127.0.0.1 "$SMTP_PORT" "$sessions" "$COUNT" "$SIZE_KB" bench.test \
        "$MAIL_DIR/bench1" '*.eml' | sed 's/^result: //' || echo "(run failed)"
    if [ "$postfix_up" = 1 ]; then
        printf 'postfix   sessions=%-3s ' "$sessions"
        RCPT_USER=bench1 "$LOAD" "${POSTFIX_LISTEN%:*}" "${POSTFIX_LISTEN##*:}" "$sessions" "$COUNT" \
            "$SIZE_KB" bench.test "$BENCH_WORK/mail/bench1/Maildir" 'new/*' | sed 's/^result: //' \
            || echo "(run failed)"
    fi
done
echo "larkspand peak resident memory after the throughput runs: $(kib VmHWM "$DAEMON_PID") kB"
stop_daemon

# One large message through a fresh server: its peak resident memory must stay far below the
# message size, since the text goes to disk as it arrives.
start_daemon memory
message="$WORK/big.eml"
/usr/bin/python3 - "$message" "$BIG_MB" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
line = b"".join(bytes([65 + (i % 26)]) for i in range(76)) + b"\r\n"
head = b"From: bench2@bench.test\r\nTo: bench1@bench.test\r\nSubject: big\r\n\r\n"
with open(path, "wb") as f:
    f.write(head)
    for _ in range(mb * 1024 * 1024 // len(line)):
        f.write(line)
PY
size=$(stat -c %s "$message")
before=$(kib VmHWM "$DAEMON_PID")
peak_rss=0
sample() { while kill -0 "$DAEMON_PID" 2>/dev/null; do
               r=$(kib VmRSS "$DAEMON_PID" 2>/dev/null || echo 0); echo "$r"; sleep 0.05; done; }
sample > "$WORK/rss.samples" &
SAMPLER=$!
t0=$(date +%s.%N)
curl --silent --show-error --max-time 600 "smtp://127.0.0.1:$SMTP_PORT/bench.test" \
    --mail-from bench2@bench.test --mail-rcpt bench1@bench.test --upload-file "$message" \
    || echo "smtp-bench: curl upload failed" >&2
t1=$(date +%s.%N)
delivered=""
for _ in $(seq 1 1200); do
    delivered=$(ls "$MAIL_DIR/bench1/"*.eml 2>/dev/null | head -n 1 || true)
    [ -n "$delivered" ] && break
    sleep 0.1
done
after=$(kib VmHWM "$DAEMON_PID")
kill "$SAMPLER" 2>/dev/null || true; wait "$SAMPLER" 2>/dev/null || true
peak_rss=$(sort -n "$WORK/rss.samples" | tail -n 1)
intact="no file delivered"
if [ -n "$delivered" ]; then
    if tail -c "$size" "$delivered" | cmp -s - "$message"; then intact="intact"; else intact="DIFFERS"; fi
fi
awk -v s="$size" -v t0="$t0" -v t1="$t1" -v b="$before" -v a="$after" -v r="$peak_rss" -v i="$intact" 'BEGIN{
    printf "larkspand %.1f MB message: upload %.1f s, VmHWM before %d kB, VmHWM after delivery %d kB (%.1f MB), sampled VmRSS max %d kB, delivered %s\n",
           s / 1e6, t1 - t0, b, a, a / 1024, r, i }'
stop_daemon
