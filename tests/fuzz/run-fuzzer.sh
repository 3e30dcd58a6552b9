#!/usr/bin/env bash
# Runs one fuzz target for a short while on its committed corpus (ctest's fuzz.* tests, CI).
# New inputs go to a scratch folder, never into the repository (or, when LARK_FUZZ_WORK_CORPUS
# names a folder, there, so that a long run can be merged later). A crash, a leak, a sanitizer
# report, a broken property, an input slower than 10 s or more than 2 GB of memory fails the
# run, prints libFuzzer's report and the input, and keeps the input in <build>/fuzz/artifacts/.
#
#   run-fuzzer.sh <build>/fuzz/fuzz_NAME SECONDS [more libFuzzer options]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
seconds=$2
shift 2
name=$(basename "$program")
name=${name#fuzz_}
corpus=$here/corpus/$name
[ -d "$corpus" ] || { echo "no corpus folder $corpus"; exit 1; }

artifacts=$(dirname "$program")/artifacts/$name
# Targets that write files per input run far faster in memory, where a sync costs nothing.
scratchRoot=/dev/shm
[ -d "$scratchRoot" ] && [ -w "$scratchRoot" ] || scratchRoot=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratchRoot/lark-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts" "$scratch/tmp"

options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$artifacts/")
[ -f "$here/dict/$name.dict" ] && options+=(-dict="$here/dict/$name.dict")

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0
export TMPDIR=$scratch/tmp
export QT_QPA_PLATFORM=offscreen

rm -f "$artifacts"/*
work=${LARK_FUZZ_WORK_CORPUS:-$scratch/corpus}
mkdir -p "$work"
"$program" "${options[@]}" "$@" "$work" "$corpus" >"$scratch/log" 2>&1
status=$?
if [ $status -eq 0 ]; then
    grep -E '^(INFO: seed corpus|#[0-9]+.*DONE|stat::)' "$scratch/log"
    echo "fuzz_$name: no failure in ${seconds}s"
    exit 0
fi

tail -n 80 "$scratch/log"
echo
echo "fuzz_$name FAILED (exit $status)"
for input in "$artifacts"/*; do
    [ -f "$input" ] || continue
    echo "input $input ($(stat -c %s "$input") bytes):"
    head -c 4096 "$input" | od -A d -t x1z -v | head -n 260
    echo "as base64: $(head -c 4096 "$input" | base64 -w0)"
done
exit 1
