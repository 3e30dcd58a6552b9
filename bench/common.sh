# Shared start of the benchmark scripts. Source it, don't run it.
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
