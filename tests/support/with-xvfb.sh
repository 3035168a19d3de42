#!/usr/bin/env bash
# Runs a command against an Xvfb display of its own: Xvfb picks a free display number, the command
# gets it in DISPLAY, and the server is stopped afterwards whatever the command's outcome, with
# every process the command left behind.
set -euo pipefail
if (($# == 0)); then
    echo "usage: $0 <command> [args...]" >&2
    exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    "$here/end-leftovers.sh" ZONVO_XVFB_SESSION "$work"
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
    [[ -s "$work/display" ]] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb exited early:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
number=$(head -n 1 "$work/display")
if [[ -z "$number" ]]; then
    echo "Xvfb did not report a display number:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"
# GTK's bridge to the accessibility bus stays off. Without a session bus of the test's own, GLib
# would start one on the display ("autolaunch"), which outlives the test and starts the
# accessibility bus in turn: there is simply none.
export NO_AT_BRIDGE=1
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    export DBUS_SESSION_BUS_ADDRESS=disabled:
fi
status=0
ZONVO_XVFB_SESSION="$work" "$@" || status=$?
exit "$status"
