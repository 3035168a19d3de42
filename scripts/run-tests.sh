#!/usr/bin/env bash
# Runs every test suite of a build folder; exits non-zero when any fails.
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi
ctest --test-dir "$1" --output-on-failure -j"$(nproc)"
