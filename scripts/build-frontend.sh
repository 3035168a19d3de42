#!/usr/bin/env bash
# Builds the front-end into frontend/build (the folder the program embeds).
#   scripts/build-frontend.sh             install packages if needed, then build if sources changed
#   scripts/build-frontend.sh --deps-only install packages if needed
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/frontend"

# make and ctest may run this at the same time; npm ci and the build both rewrite shared folders.
exec 9<package-lock.json
flock 9

deps_stamp=node_modules/.zonvo-package-lock
if [[ ! -f "$deps_stamp" ]] || ! cmp -s package-lock.json "$deps_stamp"; then
    echo "frontend: installing packages (npm ci)"
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$deps_stamp"
fi

[[ "${1:-}" == "--deps-only" ]] && exit 0

# Skip the build when no input changed and the version it would carry (svelte.config.js) is the
# same. The stamp lives outside build/, since every file in build/ is embedded into the program.
build_stamp=node_modules/.zonvo-build-stamp
version_key="${SOURCE_DATE_EPOCH:-}/$(git log -1 --format=%ct -- . 2>/dev/null || true)"
inputs=(src static package.json package-lock.json svelte.config.js vite.config.ts tsconfig.json)
if [[ -f "$build_stamp" && -f build/index.html && "$(cat "$build_stamp")" == "$version_key" ]] &&
    [[ -z "$(find "${inputs[@]}" -newer "$build_stamp" -print -quit)" ]]; then
    exit 0
fi

rm -f "$build_stamp"
npm run build --silent >/dev/null
printf '%s' "$version_key" >"$build_stamp"
echo "frontend: built into frontend/build"
