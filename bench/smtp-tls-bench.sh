#!/usr/bin/env bash
# SMTP with STARTTLS: larkspand beside the same runs without TLS and beside the private
# Postfix of ../shared/bench with STARTTLS and the same certificate, in one run on one machine.
#
#   1. Throughput: bench/smtp-tls-load.c (built here with the system's OpenSSL) sends COUNT
#      messages of SIZE_KB KiB to bench1@bench.test with 1, 10 and 20 parallel sessions, one
#      connection per message: EHLO, STARTTLS, the handshake, EHLO, MAIL, RCPT, DATA, QUIT
#      (or the same without STARTTLS). For each server and mode: messages per second accepted
#      (250 after the final "."). larkspand makes its own certificate at its first start; the
#      private Postfix (127.0.0.1:2525, peers/setup-postfix.sh) is given that certificate and
#      key for the run (smtpd_tls_security_level = may) and its settings are put back after.
#   2. Memory: HOLD sessions are opened and held after EHLO, once over TLS and once without;
#      prints larkspand's resident memory (VmRSS) before and with them, per session.
#
# usage: bench/smtp-tls-bench.sh   (environment: COUNT=1000 SESSIONS="1 10 20" SIZE_KB=4
#                                   HOLD=50 LARKSPAND=build/bin/larkspand)
# Prints figures only; it never fails because of them. Loopback only.
set -euo pipefail

. "$(dirname "$0")/common.sh"
LARKSPAND="${LARKSPAND:-$ROOT/build/bin/larkspand}"
COUNT="${COUNT:-1000}"
SESSIONS="${SESSIONS:-1 10 20}"
SIZE_KB="${SIZE_KB:-4}"
HOLD="${HOLD:-50}"
LOG_LEVEL="${LOG_LEVEL:-1}"
POSTFIX_LISTEN="${POSTFIX_LISTEN:-127.0.0.1:2525}"
BENCH_WORK="${BENCH_WORK:-${TMPDIR:-/tmp}/mailbench}"
POSTFIX_CONF="$BENCH_WORK/postfix/etc"

[ -x "$LARKSPAND" ] || { echo "smtp-tls-bench: no larkspand at $LARKSPAND (set LARKSPAND)" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/larkspan-tls-bench.XXXXXX")"
postfix_tls=0
restore_postfix() {
    if [ "$postfix_tls" = 1 ]; then
        postconf -c "$POSTFIX_CONF" -X smtpd_tls_cert_file smtpd_tls_key_file smtpd_tls_security_level
        postconf -c "$POSTFIX_CONF" -MX tlsmgr/unix
        postfix -c "$POSTFIX_CONF" reload >/dev/null 2>&1 || true
        postfix_tls=0
    fi
}
trap 'stop_daemon; restore_postfix; rm -rf "$WORK"' EXIT

LOAD="$WORK/smtp-tls-load"
cc -O2 -pthread -o "$LOAD" "$ROOT/bench/smtp-tls-load.c" -lssl -lcrypto

# count FOLDER GLOB: the files there (the messages delivered so far), GLOB relative to FOLDER.
count() { ( shopt -s nullglob; cd "$1" 2>/dev/null || { echo 0; exit; }; f=( $2 ); echo "${#f[@]}" ); }
# run LABEL HOST PORT SESSIONS MODE MAILBOX GLOB: one throughput run; waits (bounded) until the
# messages are delivered, so that the next run starts on a quiet machine.
run() {
    local before after
    before=$(count "$6" "$7")
    printf '%-9s %-5s sessions=%-3s ' "$1" "$5" "$4"
    "$LOAD" "$2" "$3" "$4" "$COUNT" "$SIZE_KB" bench1@bench.test "$5" | sed 's/^result: //' \
        || echo "(run failed)"
    for _ in $(seq 1 600); do
        after=$(count "$6" "$7")
        [ $((after - before)) -ge "$COUNT" ] && return 0
        sleep 0.1
    done
    echo "  (only $((after - before)) of $COUNT delivered)"
}

echo "# SMTP with STARTTLS $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, loadavg $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# $COUNT messages of $SIZE_KB KiB per run, one connection per message"

start_daemon throughput
CERT="$DAEMON_DIR/larkspan-tls.crt"
KEY="$DAEMON_DIR/larkspan-tls.key"
grep -m1 "TLS certificate for" "$DAEMON_DIR/stdout.log" | sed 's/^[^]]*] /# /'

postfix_up=0
if (exec 3<>"/dev/tcp/${POSTFIX_LISTEN%:*}/${POSTFIX_LISTEN##*:}") 2>/dev/null && [ -d "$POSTFIX_CONF" ]; then
    postfix_up=1
    # Its TLS needs the tlsmgr service, which the private instance does not run otherwise.
    postconf -c "$POSTFIX_CONF" -e "smtpd_tls_cert_file = $CERT" "smtpd_tls_key_file = $KEY" \
        "smtpd_tls_security_level = may"
    postconf -c "$POSTFIX_CONF" -M "tlsmgr/unix = tlsmgr unix - - n 1000? 1 tlsmgr"
    postfix_tls=1
    postfix -c "$POSTFIX_CONF" reload >/dev/null 2>&1
    sleep 1
else
    echo "# Postfix: nothing listens on $POSTFIX_LISTEN (run $SHARED_BENCH/peers/setup-postfix.sh); larkspand only"
fi

for sessions in $SESSIONS; do
    # Back to back, so that all see the same load on the machine.
    run larkspand 127.0.0.1 "$SMTP_PORT" "$sessions" tls "$MAIL_DIR/bench1" '*.eml'
    run larkspand 127.0.0.1 "$SMTP_PORT" "$sessions" plain "$MAIL_DIR/bench1" '*.eml'
    if [ "$postfix_up" = 1 ]; then
        run postfix "${POSTFIX_LISTEN%:*}" "${POSTFIX_LISTEN##*:}" "$sessions" tls \
            "$BENCH_WORK/mail/bench1/Maildir" 'new/*'
        run postfix "${POSTFIX_LISTEN%:*}" "${POSTFIX_LISTEN##*:}" "$sessions" plain \
            "$BENCH_WORK/mail/bench1/Maildir" 'new/*'
    fi
done
echo "larkspand peak resident memory after the throughput runs: $(kib VmHWM "$DAEMON_PID") kB"
stop_daemon

# Sessions held open: what one costs in resident memory, with TLS and without.
for mode in tls plain; do
    start_daemon "hold-$mode"
    before=$(kib VmRSS "$DAEMON_PID")
    /usr/bin/python3 - "$SMTP_PORT" "$HOLD" "$mode" "$DAEMON_PID" > "$WORK/hold-$mode.rss" <<'PY' || true
import smtplib, ssl, sys, time
port, hold, mode, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
sessions = []
for _ in range(hold):
    s = smtplib.SMTP("127.0.0.1", port, timeout=30)
    s.ehlo("hold.bench.test")
    if mode == "tls":
        s.starttls(context=context)
        s.ehlo("hold.bench.test")
    s.noop()
    sessions.append(s)
time.sleep(1)
with open("/proc/%s/status" % pid) as f:
    rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
print(rss)
for s in sessions:
    s.quit()
PY
    with=$(cat "$WORK/hold-$mode.rss" 2>/dev/null || echo 0)
    awk -v m="$mode" -v n="$HOLD" -v b="$before" -v w="$with" 'BEGIN{
        printf "larkspand %d %s sessions held: VmRSS %d kB before, %d kB with them: %.1f kB per session\n",
               n, m, b, w, (w - b) / n }'
    stop_daemon
done
