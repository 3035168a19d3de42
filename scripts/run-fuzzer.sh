#!/usr/bin/env bash
# Runs one libFuzzer target over its seed corpus and then on for a while.
#   run-fuzzer.sh <fuzzer> <corpus folder> <seconds> [findings folder]
# The committed corpus is only read: new inputs and any crash go to the findings folder (a
# temporary one, removed afterwards, when none is given). Exits non-zero when the target crashed.
set -euo pipefail
if (($# < 3)); then
    echo "usage: $0 <fuzzer> <corpus> <seconds> [findings]" >&2
    exit 2
fi
fuzzer=$1 corpus=$2 seconds=$3 findings=${4:-}
if [[ -z "$findings" ]]; then
    findings=$(mktemp -d "${TMPDIR:-/tmp}/zonvo-fuzz-XXXXXX")
    trap 'rm -rf "$findings"' EXIT
fi
mkdir -p "$findings/new" "$findings/crashes"
status=0
# Every committed input once, at its full length (some are inputs that once crashed), ...
mapfile -t seeds < <(find "$corpus" -type f | sort)
if ((${#seeds[@]} > 0)); then
    "$fuzzer" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/crashes/" "${seeds[@]}" \
        >"$findings/seeds.log" 2>&1 || status=$?
    if ((status != 0)); then tail -n 40 "$findings/seeds.log" >&2; fi
fi
# ... then new inputs grown from them for the given time.
if ((status == 0)); then
    "$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/crashes/" "$findings/new" "$corpus" ||
        status=$?
fi
if ((status != 0)); then
    echo "run-fuzzer: $(basename "$fuzzer") failed; the input is in $findings/crashes" >&2
    ls -l "$findings/crashes" >&2 || true
    trap - EXIT
fi
exit "$status"
