#!/usr/bin/env bash
# Soak under abuse (bench/soak.py): larkspand with 1,000 idle connections and five kinds of
# abuser while real clients send and fetch mail. Raises the open-file limit for itself and the
# server first. Figures only; see bench/README.md.
#
# Environment: LARKSPAND [build/bin/larkspand], SOAK_SECONDS [60], SOAK_IDLE [1000],
#   SOAK_LIMIT [1200], SOAK_FLOOD [1024] (the flood row's connections).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export LARKSPAND="${LARKSPAND:-$ROOT/build/bin/larkspand}"
[ -x "$LARKSPAND" ] || { echo "no daemon at $LARKSPAND (set LARKSPAND)" >&2; exit 1; }
# Each connection is a descriptor on both sides; the server inherits this limit.
wanted=8192
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] || [ "$hard" -ge "$wanted" ] || wanted=$hard
ulimit -Sn "$wanted"
echo "open-file limit: $(ulimit -Sn)"
exec python3 "$ROOT/bench/soak.py"
