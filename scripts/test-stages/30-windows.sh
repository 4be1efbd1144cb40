#!/usr/bin/env bash
# The Windows edition: cross-build rdpbatch.exe and its tests with mingw-w64, then run the
# tests under Wine (the core's, the launcher's and the command code's suites, and the
# Windows-only ones: platform services, the real windows in-process, connect with a
# recording mstsc.exe, the program's start-up), and print the program's start-up figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/windows

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDPBATCH_TESTS=ON -DRDPBATCH_GUI=ON -DRDPBATCH_BENCH=ON \
  -DRDPBATCH_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

. tests/support/wine.sh
prepare_wine "$build" || exit 1

# A warm server for the whole run: without it every test process pays for Wine's start-up.
# It is started here and ended here, whatever ctest does.
"$wineserver" -p
keeper=""
stop_wine() {
  [ -z "$keeper" ] || kill "$keeper" 2>/dev/null || true
  timeout 30 "$wineserver" -k || true
}
trap stop_wine EXIT
timeout 120 "$wine" wineboot >/dev/null 2>&1
# The first window on Wine's desktop starts its desktop process, which inherits that
# program's output. Started by a test, it would hold ctest's pipe open until the last window
# of the run is gone; started here by a program that only keeps a window, it holds nothing.
RDPBATCH_FAKE_LIFETIME=1800000 "$wine" "$build/tests/win/fake_mstsc.exe" >/dev/null 2>&1 </dev/null &
keeper=$!

ctest --test-dir "$build" --output-on-failure --timeout 180 -j 2
# Start-up to the main window with 0 to 100,000 hosts, and the peak working set: figures for
# the log, not a check (it fails only when the program does not come up).
timeout 600 "$wine" "$build/bench/bench_win_startup.exe" 3
