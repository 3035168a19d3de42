#!/usr/bin/env bash
# Builds the release package from a build folder:
#   <out>/zonvo-<version>-linux-<arch>.tar.gz   one folder zonvo-<version> with bin/, lib/, share/,
#                                               licenses/, README.md and install.sh
# The same sources give the same bytes (file times from the last commit, sorted names, no owners).
#   scripts/make-package.sh [--test-build] [build-dir] [out-dir]
# A build that honours the test overrides (ZONVO_TEST_OVERRIDES, on in the test builds) would let the
# environment choose its update feed, signing key and trusted CAs; it is packaged only with
# --test-build, for the package tests. `make package` builds a release in a folder of its own.
set -euo pipefail
test_build=
if [[ "${1:-}" == --test-build ]]; then
    test_build=yes
    shift
fi
build=${1:-build}
out=${2:-$build/package}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || { echo "make-package: $build is not a configured build folder" >&2; exit 1; }
if [[ -z "$test_build" ]] && ! grep -qx 'ZONVO_TEST_OVERRIDES:BOOL=OFF' "$build/CMakeCache.txt"; then
    echo "make-package: $build honours the test overrides (ZONVO_TEST_OVERRIDES); a release is built" \
        "with -DZONVO_TEST_OVERRIDES=OFF (make package does), or pass --test-build" >&2
    exit 1
fi
arch=$(uname -m)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top="$stage/zonvo-$version"

cmake --install "$build" --prefix "$top" --component package --strip >/dev/null
mkdir -p "$top/lib"

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$(dirname "$0")/.." log -1 --format=%ct 2>/dev/null || date +%s)}
mkdir -p "$out"
package="$out/zonvo-$version-linux-$arch.tar.gz"
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner -C "$stage" -cf - "zonvo-$version" \
    | gzip -n -9 > "$package.tmp"
mv "$package.tmp" "$package"
echo "$package"
