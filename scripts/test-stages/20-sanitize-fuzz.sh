#!/usr/bin/env bash
# The unit suite once more under AddressSanitizer + UndefinedBehaviorSanitizer (gcc), then a
# short bounded run of every libFuzzer target (clang) on its seed corpus.
# RDPBATCH_FUZZ_SECONDS sets each fuzzer's run time (default 20).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
fuzz_seconds=${RDPBATCH_FUZZ_SECONDS:-20}
status=0

echo "--- unit suite under ASan+UBSan (build/asan)"
# -O1 with line tables: what the sanitizers recommend, and a quicker build than -O2 -g.
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DRDPBATCH_SANITIZE=ON -DRDPBATCH_BENCH=OFF -DRDPBATCH_FUZZ=OFF -DRDPBATCH_WERROR=ON \
  >/dev/null || exit 1
cmake --build build/asan -j "$jobs" || exit 1
(
  export QT_QPA_PLATFORM=offscreen
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Instrumented saves of the large catalogue are slow; the full 30 kills run in stage 10.
  export RDPBATCH_CRASH_ROUNDS=12
  # The end-to-end tests drive the real client and server, which are not instrumented; the
  # code they exercise runs under the sanitizers in the unit tests already.
  ctest --test-dir build/asan --output-on-failure --timeout 300 -j 2 -LE e2e
) || status=1

echo "--- fuzz targets (build/fuzz, ${fuzz_seconds} s each)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDPBATCH_FUZZ=ON \
  -DRDPBATCH_TESTS=OFF -DRDPBATCH_GUI=OFF -DRDPBATCH_BENCH=OFF -DRDPBATCH_WERROR=ON >/dev/null || exit 1
cmake --build build/fuzz --target fuzzers -j "$jobs" || exit 1
mkdir -p build/fuzz/artifacts build/fuzz/logs
summary=()
# Each target under a UTF-8 locale; the host file targets also under GBK, where files
# without a byte-order mark go through iconv and its transliteration, and loading and saving
# under ja_JP.UTF-8, whose legacy code page (932) has characters with two byte forms.
runs=(fuzz_host_file fuzz_host_file@zh_CN.GBK fuzz_load_save fuzz_load_save@zh_CN.GBK
      fuzz_load_save@ja_JP.UTF-8 fuzz_host_line fuzz_unprotect fuzz_client_output fuzz_host_import)
for run in "${runs[@]}"; do
  target=${run%@*}
  locale=C.UTF-8
  [ "$run" = "$target" ] || locale=${run#*@}
  seeds=fuzz/corpus/$target
  work=build/fuzz/corpus/$target
  log=build/fuzz/logs/$run.log
  mkdir -p "$work"
  # -timeout catches an input that loops; new inputs go to the work folder, the seeds in
  # the repository stay as they are.
  LC_ALL=$locale build/fuzz/fuzz/"$target" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$run-" \
    "$work" "$seeds" >"$log" 2>&1
  rc=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(find "$work" -type f | wc -l)
  if [ $rc -eq 0 ]; then
    line="$target ($locale): ${executions:-?} executions, corpus $units inputs, nothing found"
  else
    line="$target ($locale): FAILED (exit $rc) after ${executions:-?} executions; see $log and build/fuzz/artifacts/"
    grep -E 'ERROR|SUMMARY|check failed|runtime error' "$log" | head -20
    status=1
  fi
  echo "$line"
  summary+=("$line")
done

echo "--- fuzz summary"
printf '%s\n' "${summary[@]}"
exit $status
