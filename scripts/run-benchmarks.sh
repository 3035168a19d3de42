#!/usr/bin/env bash
# Runs every benchmark program (bench_*) of a build folder; exits non-zero when any fails.
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi
bench_dir="$1/bench"
mapfile -t programs < <(find "$bench_dir" -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)
if ((${#programs[@]} == 0)); then
    echo "run-benchmarks: no bench_* programs under $bench_dir"
    exit 0
fi
status=0
for program in "${programs[@]}"; do
    echo "== $(basename "$program")"
    "$program" || status=1
done
exit "$status"
