#!/usr/bin/env bash
# The long run: every fuzz target (or those named) for RUNS executions or SECONDS, whichever
# comes first, PARALLEL at a time at the lowest priority (other work shares the machine). Each
# target starts from its committed corpus; what it adds stays in <build>/fuzz/long-run/NAME/ for
# a later merge. Prints one table row per target for tests/fuzz/README.md; a target that fails
# prints its input and keeps it in <build>/fuzz/artifacts/NAME/.
#
#   BUILD=build-sanitize RUNS=10000000 SECONDS_EACH=600 PARALLEL=2 tests/fuzz/long-run.sh [names]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-sanitize}
runs=${RUNS:-10000000}
seconds=${SECONDS_EACH:-600}
parallel=${PARALLEL:-2}
out=$build/fuzz/long-run
mkdir -p "$out"

if [ $# -gt 0 ]; then
    names=("$@")
else
    names=()
    for program in "$build"/fuzz/fuzz_*; do
        [ -x "$program" ] && names+=("$(basename "$program" | sed 's/^fuzz_//')")
    done
fi

run_one() {
    local name=$1 began=$SECONDS status
    LARK_FUZZ_WORK_CORPUS=$out/$name nice -n 19 bash "$here/run-fuzzer.sh" \
        "$build/fuzz/fuzz_$name" "$seconds" -runs="$runs" >"$out/$name.log" 2>&1
    status=$?
    echo "elapsed: $((SECONDS - began))" >>"$out/$name.log"
    echo "$name: exit $status after $((SECONDS - began)) s"
}
export -f run_one
export here build out runs seconds
printf '%s\n' "${names[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'

echo
echo "| target | executions | exec/s | edges (cov) | features (ft) | corpus | time | result |"
echo "|---|---|---|---|---|---|---|---|"
for name in "${names[@]}"; do
    log=$out/$name.log
    done_line=$(grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1)
    executions=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    rate=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
    cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$done_line")
    ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$done_line")
    corp=$(sed -E 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/' <<<"$done_line")
    elapsed=$(grep -E '^elapsed:' "$log" | awk '{print $2}')
    result=$(grep -q "no failure" "$log" && echo "no failure" || echo "FAILED (see $log)")
    echo "| $name | ${executions:-?} | ${rate:-?} | ${cov:-?} | ${ft:-?} | ${corp:-?} | ${elapsed:-?} s | $result |"
done
