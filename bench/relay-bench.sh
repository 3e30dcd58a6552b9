#!/usr/bin/env bash
# Relay throughput: messages per second from the queue folder to a local SMTP sink (Postfix's
# smtp-sink on loopback), for 1 and for 5 recipients per message, each unsigned and signed with
# DKIM (an RSA 2048 key for the sender's domain), the two taking turns in the same run. Prints
# figures; never fails on a slow result.
#
# Usage: bench/relay-bench.sh [MESSAGES] [LARKSPAND]
#   MESSAGES   queue files per run (default 500)
#   LARKSPAND  the daemon (default build/bin/larkspand)
# Needs /usr/sbin/smtp-sink (apt-get install postfix; ../shared/bench/peers/setup-postfix.sh
# installs it without starting the system instance) and the shared benchmark tools (see
# bench/common.sh).
set -euo pipefail
. "$(dirname "$0")/common.sh"
cd "$ROOT"
MESSAGES="${1:-500}"
LARKSPAND="${2:-build/bin/larkspand}"
LARKSPANCTL="$(dirname "$LARKSPAND")/larkspanctl"
SINK=/usr/sbin/smtp-sink
[ -x "$SINK" ] || { echo "error: $SINK missing (apt-get install postfix, or $SHARED_BENCH/peers/setup-postfix.sh)" >&2; exit 1; }
[ -x "$LARKSPAND" ] || { echo "error: $LARKSPAND missing (build larkspand first)" >&2; exit 1; }
[ -x "$LARKSPANCTL" ] || { echo "error: $LARKSPANCTL missing (build larkspanctl first)" >&2; exit 1; }

free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
# The stored image of a list of texts, in the INI letter coding.
list_value() {
    python3 - "$@" <<'PY'
import sys
sys.path.insert(0, "tests/integration")
from larkspan import letters, string_array
print(letters(string_array(sys.argv[1:])))
PY
}
now() { date +%s.%N; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/relay-bench.XXXXXX")"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

# One run: MESSAGES queue files with RCPTS remote recipients each, moved into the queue of a
# running relay at once; the clock stops when the queue is empty. With SIGN 1 the sender's
# domain is a local domain with an RSA key, so that every message is signed.
run() {
    local rcpts="$1" sign="$2" dir="$WORK/run$1-$2"
    local sink_port pop_port smtp_port
    sink_port=$(free_port); pop_port=$(free_port); smtp_port=$(free_port)
    mkdir -p "$dir/mail/queue" "$dir/staged"
    if [ "$(id -u)" = 0 ]; then
        "$SINK" -u nobody "127.0.0.1:$sink_port" 256 & PIDS+=($!)
    else
        "$SINK" "127.0.0.1:$sink_port" 256 & PIDS+=($!)
    fi
    cat > "$dir/larkspan.ini" <<INI
[Settings]
Port=$pop_port
SmtpPort=$smtp_port
MailFolder=$dir/mail/
RelayMessages=1
HostName=relay.bench.test
LogLevel=0
[Relay]
MxRecords=$(list_value "*|127.0.0.1:$sink_port")
INI
    if [ "$sign" = 1 ]; then
        printf '[Domains]\nExtensions=%s\n' "$(list_value here.test)" >> "$dir/larkspan.ini"
        "$LARKSPANCTL" "-c:$dir/larkspan.ini" dkim generate here.test > /dev/null
    fi
    python3 - "$dir/staged" "$MESSAGES" "$rcpts" <<'PY'
import os, sys
folder, count, rcpts = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
body = "".join("Line %04d of a message of about four kilobytes, relayed to the sink.\r\n" % i
               for i in range(56))
for n in range(count):
    envelope = "x-sender: <bench@here.test>\r\n" + "".join(
        "x-receiver: <user%d@remote%d.test>\r\n" % (r, r) for r in range(rcpts))
    with open(os.path.join(folder, "%032X.eml" % n), "w", newline="") as f:
        f.write(envelope + "Received: from bench\r\nSubject: bench %d\r\n\r\n" % n + body)
PY
    "$LARKSPAND" "-c:$dir/larkspan.ini" > "$dir/out.log" 2>&1 & PIDS+=($!)
    local daemon=$!
    for _ in $(seq 1 100); do
        grep -q "Relaying thread started." "$dir/out.log" && break
        sleep 0.1
    done
    local t0 t1
    t0=$(now)
    find "$dir/staged" -name '*.eml' -exec mv -t "$dir/mail/queue" {} +
    for _ in $(seq 1 6000); do   # at most 10 minutes
        # Files only: the queue's "state" folder of waiting messages stays.
        [ -z "$(find "$dir/mail/queue" -maxdepth 1 -type f -print -quit)" ] && break
        sleep 0.05
    done
    t1=$(now)
    kill "$daemon"; wait "$daemon" 2>/dev/null || true
    local left failed
    left=$(find "$dir/mail/queue" -maxdepth 1 -type f | wc -l)
    failed=$(find "$dir/mail/badmail" -maxdepth 1 -type f 2>/dev/null | wc -l)
    # The daemon's output shows its trace lines: one per signature made.
    signed=$(grep -c "DKIM signature added" "$dir/out.log" || true)
    python3 - "$MESSAGES" "$rcpts" "$sign" "$t0" "$t1" "$left" "$failed" "$signed" <<'PY'
import sys
n, r, sign, t0, t1, left, failed, signed = sys.argv[1:]
n, r, secs = int(n), int(r), float(t1) - float(t0)
print("| %d | %d | %s | %.2f | %.1f | %.1f | %.2f | %s | %s | %s |" % (
    n, r, "RSA 2048" if sign == "1" else "no", secs, n / secs, n * r / secs, 1000 * secs / n,
    signed, left, failed))
PY
    rm -rf "$dir"
}

echo "relay: $MESSAGES messages per run, sink smtp-sink on 127.0.0.1, $(nproc) cores"
echo
echo "| messages | recipients each | DKIM | seconds | messages/s | deliveries/s | ms per message | signatures | left in queue | badmail |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for rcpts in 1 5; do
    run "$rcpts" 0
    run "$rcpts" 1
done
