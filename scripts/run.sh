#!/usr/bin/env bash
# Installs what is missing, builds the Linux edition and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DRDPBATCH_TESTS=OFF >/dev/null
cmake --build build/release --target rdpbatch -j "$(nproc)"
exec build/release/app/qt/rdpbatch
