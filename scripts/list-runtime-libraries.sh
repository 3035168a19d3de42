#!/usr/bin/env bash
# Writes scripts/debian-runtime-libraries.txt from a build: for every shared library the program
# loads from the system, the Debian package that provides it. The release package carries the list,
# and its install.sh names from it the packages to install when a library does not resolve.
# Run it again when the program's libraries change; the package test fails while one is missing.
#   scripts/list-runtime-libraries.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
program="$build/src/app/zonvo"
[[ -x "$program" ]] || { echo "list-runtime-libraries: $program is not built" >&2; exit 1; }
deps=$(sed -n 's/^ZONVO_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
out="$here/debian-runtime-libraries.txt"
{
    echo "# Shared libraries the program loads from the system, each with the Debian package that"
    echo "# provides it (scripts/list-runtime-libraries.sh writes this list; install.sh reads it)."
    ldd "$program" | while read -r name arrow path _; do
        [[ "$arrow" == "=>" && "$path" == /* ]] || continue
        [[ -n "$deps" && "$path" == "$deps"/* ]] && continue
        owner=""
        # With a merged /usr the package may list the other spelling of the path.
        for candidate in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
            owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [[ -n "$owner" ]] && break
        done
        [[ -n "$owner" ]] || { echo "list-runtime-libraries: no Debian package provides $path" >&2; exit 1; }
        echo "$name $owner"
    done | sort -u
} >"$out.tmp"
mv "$out.tmp" "$out"
echo "$out: $(grep -vc '^#' "$out") libraries"
