#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, session dialogues and the
# tests with real peers (smtplib, poplib, swaks, curl, fetchmail, dnsmasq, aiosmtpd). Then, in a
# clang tree, the unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, and
# every fuzz target for a short while on its committed corpus (tests/fuzz/README.md).
# Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Runs one stage and prints its time, also when it fails.
stage() {
    local name=$1 began=$SECONDS status=0
    shift
    echo "=== $name"
    "$@" || status=$?
    echo "=== $name: $((SECONDS - began)) s$([ $status -eq 0 ] || echo ", FAILED")"
    return $status
}

stage "dependencies" scripts/install-deps.sh

stage "build" bash -c "cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
                       cmake --build build -j$jobs"
# Tests choose free loopback ports before their server opens them; a test running beside it may
# take such a port in between. A test that fails is run once more, so that this race does not
# fail the run; a real fault fails twice.
stage "tests" env QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$jobs" \
    --repeat until-pass:2

# Sanitizers: any report ends the run with a failure. The tree is built by clang, whose
# libFuzzer the fuzz targets need; one configured with another compiler is made anew.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ -f build-sanitize/CMakeCache.txt ] \
    && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14' build-sanitize/CMakeCache.txt; then
    rm -rf build-sanitize
fi
stage "sanitizer build" bash -c "cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
                                   -DCMAKE_CXX_COMPILER=clang++-14 -DLARK_SANITIZE=ON -DLARK_FUZZ=ON \
                                   -DLARK_BUILD_CONSOLE=OFF >/dev/null &&
                                 cmake --build build-sanitize -j$jobs"
stage "sanitizer tests" ctest --test-dir build-sanitize --output-on-failure -j"$jobs" --repeat until-pass:2 \
    -E '^(integration|fuzz)\.'
stage "fuzz targets" ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -R '^fuzz\.'
