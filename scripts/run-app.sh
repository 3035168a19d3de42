#!/usr/bin/env bash
# Starts the app from a build folder, passing on any arguments. Without an X display it starts one
# of its own (Xvfb) and says so: the windows are then not visible, but the app runs in full.
set -euo pipefail
if (($# < 1)); then
    echo "usage: $0 <build-dir> [app arguments...]" >&2
    exit 2
fi
app="$1/src/app/zonvo"
shift
if [[ ! -x "$app" ]]; then
    echo "run-app: $app is not built" >&2
    exit 1
fi
if [[ -z "${DISPLAY:-}" ]]; then
    echo "run-app: no X display found; starting the app in a virtual X display (Xvfb), where its windows are not visible" >&2
    exec "$(dirname "$0")/../tests/support/with-xvfb.sh" "$app" "$@"
fi
exec "$app" "$@"
