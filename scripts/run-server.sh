#!/usr/bin/env bash
# Installs what is missing, builds the daemon and larkspanctl (not the console, which takes the
# longest to compile; scripts/test.sh builds everything), and starts the headless server in the
# foreground.
# Arguments go to larkspand (for example -c:/path/to/larkspan.ini). Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target larkspand larkspanctl
exec build/bin/larkspand "$@"
