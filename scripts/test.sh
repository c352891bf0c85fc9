#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite in the normal build and under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the music path under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/deps.sh"
# shellcheck disable=SC2086
zkEnsurePackages $ZK_TEST_PACKAGES
cd "$top"
jobs=$(nproc)

for preset in dev asan; do
    echo "== $preset build =="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

echo "== tsan build (music and sync path) =="
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target zk_tests
ctest --preset tsan -j "$jobs" -R '^(SyncQueue|Music|Player)' --no-tests=ignore

# The fuzz targets briefly on their corpora and past findings: at most about a minute in all.
echo "== fuzz targets (short run) =="
fuzz_targets=$(ls "$top"/fuzz/fuzz_*.cpp | wc -l)
bash "$top/scripts/fuzz.sh" $(( fuzz_targets > 0 && 50 / fuzz_targets > 0 ? 50 / fuzz_targets : 1 ))
