#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
#   --demo   only what the demo needs: the packages to build and play, and
#            the player and the plug-in (no tests, benchmark or camera VM)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == --demo ]]; then
  bash scripts/install-deps.sh --demo
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_TESTS=OFF -DKELVORA_BENCH=OFF >/dev/null
  cmake --build build --target kelvora Kelvora
  exit 0
fi
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_TESTS=ON -DKELVORA_BENCH=ON -DKELVORA_WERROR=ON >/dev/null
cmake --build build
