#!/usr/bin/env bash
# Runs one end-to-end suite (a folder of tests/e2e) with node's test runner, after installing the
# pinned playwright-core when the lock file changed. Chromium is Debian's /usr/bin/chromium; no
# browser is ever downloaded.
#   tests/e2e/run-e2e.sh <suite>
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 <suite>" >&2
    exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

"$here/install-deps.sh"

exec node --test --test-concurrency=1 "$here/$1/"
