#!/usr/bin/env bash
# Installs the pinned playwright-core when the lock file changed. Chromium is Debian's
# /usr/bin/chromium; no browser is ever downloaded.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

exec 9<package-lock.json
flock 9
stamp=node_modules/.zonvo-package-lock
if [[ ! -f "$stamp" ]] || ! cmp -s package-lock.json "$stamp"; then
    echo "e2e: installing packages (npm ci)"
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
fi
