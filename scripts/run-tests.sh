#!/usr/bin/env bash
# Runs every test suite of a build folder; exits non-zero when any fails, or when a process the run
# started is still running once it has ended.
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
# Everything the run starts carries this mark, daemons that detach from their parents included.
run_mark="$$-$(date +%s%N)"
status=0
ZONVO_TEST_RUN="$run_mark" ctest --test-dir "$1" --output-on-failure -j"$(nproc)" || status=$?
if ! "$here/../tests/support/end-leftovers.sh" --report ZONVO_TEST_RUN "$run_mark"; then
    echo "run-tests: the run left the processes above running; they have been ended" >&2
    status=1
fi
exit "$status"
