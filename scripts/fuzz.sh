#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# every fuzz target on its corpus for SECONDS each (default 5), one after the other. Fails when a
# target finds a crash, a hang, a leak, undefined behaviour or runs out of memory; its reproducers
# are then kept in build/fuzz/artifacts/<target>/.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]      targets by name, e.g. fuzz_bof (default: all)
#
# The committed corpora under fuzz/corpus/ are only read, and so are the reproducers of past
# findings under fuzz/crashes/<target>/, which every run replays: what the fuzzer finds goes to a
# temporary folder that is removed afterwards.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/deps.sh"
# shellcheck disable=SC2086
zkEnsurePackages $ZK_SHOW_PACKAGES clang libclang-rt-14-dev
cd "$top"

seconds=5
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

echo "== fuzz build =="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/zk_fuzz_run.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts="$top/build/fuzz/artifacts"
failed=()
for target in "${targets[@]}"; do
    bin="$top/build/fuzz/$target"
    corpus="$top/fuzz/corpus/$target"
    [ -x "$bin" ] || { echo "$target: no such fuzz target" >&2; exit 2; }
    [ -d "$corpus" ] || { echo "$target: no corpus in fuzz/corpus/$target" >&2; exit 2; }
    mkdir -p "$work/$target/new" "$work/$target/tmp" "$work/$target/artifacts"
    seeds=("$corpus")
    [ -d "$top/fuzz/crashes/$target" ] && seeds+=("$top/fuzz/crashes/$target")
    log="$work/$target/log"
    status=0
    # The first folder receives new inputs; the committed ones after it are only read.
    TMPDIR="$work/$target/tmp" "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$work/$target/artifacts/" -print_final_stats=1 \
        "$work/$target/new" "${seeds[@]}" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ "$status" -eq 0 ]; then
        echo "$target: ok, ${runs:-?} runs in ${seconds} s"
    else
        rm -rf "${artifacts:?}/$target"
        mkdir -p "$artifacts/$target"
        cp -f "$work/$target/artifacts/"* "$artifacts/$target/" 2>/dev/null || true
        cp -f "$log" "$artifacts/$target/log"
        echo "$target: FAILED (exit $status); reproducers and log in build/fuzz/artifacts/$target/"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed|.*runtime error)' "$log" | head -5 || true
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
