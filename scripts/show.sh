#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the show in this terminal.
# Any arguments go to the program (try --help).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/deps.sh"
# shellcheck disable=SC2086
zkEnsurePackages $ZK_SHOW_PACKAGES
here=$(pwd)
cd "$top"
cmake --preset release -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset release --target zkvsquorb >/dev/null
# Run from the folder it was typed in, so output files given as relative names land there; the
# show's own files come from this checkout (a --data given on the command line comes later and wins).
cd "$here"
exec "$top/build/release/zkvsquorb" --data "$top" "$@"
