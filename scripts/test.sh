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
ctest --preset tsan -j "$jobs" -R '^(SyncQueue|Music|Player|Viewer\.PauseHoldsTheMusic)' --no-tests=ignore

# Every fuzz target briefly on its corpus and past findings, about a minute in all (each target
# also takes a second to start and stop).
echo "== fuzz targets (short run) =="
fuzz_targets=$(find "$top/fuzz" -maxdepth 1 -name 'fuzz_*.cpp' | wc -l)
seconds=$(( 50 / (fuzz_targets > 0 ? fuzz_targets : 1) ))
bash "$top/scripts/fuzz.sh" $(( seconds > 0 ? seconds : 1 ))
