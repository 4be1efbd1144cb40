#!/usr/bin/env bash
# The Linux edition: build and run its unit, window and end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDPBATCH_WERROR=ON >/dev/null
cmake --build build/test -j "$(nproc)"
ctest --test-dir build/test --output-on-failure --timeout 300 -j 2
