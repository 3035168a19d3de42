#!/usr/bin/env bash
# Ends the processes whose environment holds NAME=VALUE, the mark a test session gives everything
# it starts: daemons that detach (D-Bus activated services, the accessibility bus, keyring
# daemons) carry it too, wherever they end up in the process tree.
#   tests/support/end-leftovers.sh [--report] NAME VALUE
# The session has ended: what remains is asked to end at once. With --report, for the end of a
# whole run, processes that are ending by themselves get a few seconds first, each one still there
# is named on standard error, and the exit status is 1.
set -uo pipefail
report=false
if [[ "${1:-}" == "--report" ]]; then
    report=true
    shift
fi
if (($# != 2)); then
    echo "usage: $0 [--report] NAME VALUE" >&2
    exit 2
fi
mark="$1=$2"

marked() {
    local file pid
    # One grep over every environment; processes gone meanwhile are skipped.
    for file in $(grep -lsxzF -- "$mark" /proc/[0-9]*/environ); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        [[ $pid != "$$" ]] && echo "$pid"
    done
}

describe() {
    local pid=$1
    local args
    args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-200)
    [[ -n "$args" ]] && echo "  $pid: $args"
}

grace=0
$report && grace=50
left=$(marked)
for _ in $(seq "$grace"); do
    [[ -z "$left" ]] && exit 0
    sleep 0.1
    left=$(marked)
done
[[ -z "$left" ]] && exit 0

if $report; then
    echo "Processes of the test run still running after it ended:" >&2
    for pid in $left; do describe "$pid" >&2; done
fi
# shellcheck disable=SC2086
kill -TERM $left 2>/dev/null
for _ in $(seq 30); do
    left=$(marked)
    [[ -z "$left" ]] && break
    sleep 0.1
done
# shellcheck disable=SC2086
[[ -n "$left" ]] && kill -KILL $left 2>/dev/null
$report && exit 1
exit 0
