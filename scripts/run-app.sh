#!/usr/bin/env bash
# Starts the app from a build folder, passing on any arguments.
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
exec "$app" "$@"
