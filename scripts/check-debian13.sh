#!/usr/bin/env bash
# Runs the README's test command in a Debian 13 (trixie) root, as a new user on Debian 13 would,
# for the Linux stages (10-linux, 20-sanitize-fuzz; the Windows stage is left out), and prints
# what passed. The test command's stage 15-other-debian builds and runs the quick suites in the
# same root on every run; this is for the longer checks there (the end-to-end and hardening
# suites, sanitizers and fuzzing, the run command's window, the Windows cross-build, the Linux
# archive) and is not part of .ci/run. Needs root (debootstrap, chroot, mounts); the mounts live
# in a mount namespace of its own and end with it (scripts/debian-root.sh).
#
# Usage: scripts/check-debian13.sh [--fresh] [--screenshot] [--windows-build]
#        scripts/check-debian13.sh --release-tarball
#   --fresh          start from the freshly bootstrapped root again (packages that an earlier
#                    run installed and the copy's build folders are gone)
#   --screenshot     also run the README's run command under Xvfb and keep a picture of the screen
#   --windows-build  also cross-build the Windows edition and its tests with the release's
#                    mingw-w64 (no Wine run), for its compiler's warnings
#   --release-tarball  only this: whether the Linux archive's README names every package its
#                    program needs on Debian 13. Into a new copy of the bootstrapped root go
#                    exactly the packages its "Debian 13" line names (without recommended
#                    ones); the archive is unpacked into a new folder there and its rdpbatch
#                    started on an Xvfb of this machine; a picture of its window is kept in
#                    build/debian13/release-tarball.png. Builds dist/ first when it is missing;
#                    needs the test command's Xvfb, xdotool and ImageMagick on this machine.
#
# Under build/debian13/: base/ the bootstrapped root (made once), root/ the root the runs use
# (shared with stage 15-other-debian on Debian 12), check.log the whole output, screenshot.png.
# The mirror is the one the machine's own apt sources use. RDPBATCH_FUZZ_SECONDS is passed on
# to the fuzz runs; RDPBATCH_STAGES (default "10-linux 20-sanitize-fuzz") names the stages run.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD
release=trixie
stages=${RDPBATCH_STAGES:-"10-linux 20-sanitize-fuzz"}

fresh=no
screenshot=no
windows_build=no
release_tarball=no
for argument in "$@"; do
  case "$argument" in
    --fresh) fresh=yes ;;
    --screenshot) screenshot=yes ;;
    --windows-build) windows_build=yes ;;
    --release-tarball) release_tarball=yes ;;
    *) echo "usage: $0 [--fresh] [--screenshot] [--windows-build] | --release-tarball" >&2; exit 2 ;;
  esac
done

. scripts/debian-root.sh
debian_root_namespace "$0" "$@"
scripts/install-deps.sh debian-root

work=$source_tree/build/debian13
log=$work/check.log
trap debian_root_stop EXIT
if [ "$release_tarball" = yes ]; then
  version=$(sed -n 's/^project(rdpbatch VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
  tarball=$source_tree/dist/rdpbatch-$version-linux-x86_64.tar.gz
  [ -e "$tarball" ] || scripts/release.sh
  started=$(date +%s)
  debian_root_make "$release" "$work" release-root fresh
  root=$debian_root
  debian_root_mount "$root"
  mkdir "$root/root/unpacked"
  tar -xzf "$tarball" -C "$root/root/unpacked"
  program_folder=/root/unpacked/rdpbatch-$version
  packages=$(sed -n '/^Debian 13/{n;s/^ *apt install //p}' "$root$program_folder/README")
  [ -n "$packages" ] || { echo "The archive's README names no packages for Debian 13" >&2; exit 1; }
  echo "--- installing what the archive's README names for Debian 13: $packages"
  before=$(in_root 'dpkg-query -W -f="\${binary:Package}\n" | wc -l')
  in_root "apt-get update -qq && apt-get install -y -qq --no-install-recommends $packages" >"$work/release-install.log" 2>&1 ||
    { tail -20 "$work/release-install.log"; exit 1; }
  after=$(in_root 'dpkg-query -W -f="\${binary:Package}\n" | wc -l')
  installed_at=$(date +%s)
  missing=$(in_root "ldd $program_folder/rdpbatch | grep 'not found' || true")
  [ -z "$missing" ] || { echo "Libraries missing: $missing" >&2; exit 1; }

  # The X server runs on this machine; the root reaches it through its socket folder.
  pids=()
  . tests/support/xvfb.sh
  start_xvfb 1024x768x24 "$work/release-xvfb.log" || { echo "Xvfb did not start" >&2; exit 1; }
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  root_env=(DISPLAY="$DISPLAY")
  in_root "cd $program_folder && exec ./rdpbatch" >"$work/release-run.log" 2>&1 &
  program=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^岚隼3389批量管理工具' 2>/dev/null | head -n 1 || true)
  shot_status=1
  if [ -n "$window" ]; then
    import -window root "$work/release-tarball.png"
    shot_status=0
  fi
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  kill "${pids[@]}" 2>/dev/null || true
  echo "=== Debian 13 check of the Linux archive: summary"
  echo "root: Debian $(cat "$root/etc/debian_version"); packages: $before before, $after after installing"
  echo "time: $(( installed_at - started )) s to a root with the packages, $(( $(date +%s) - started )) s in all"
  if [ $shot_status -eq 0 ]; then
    echo "RESULT: the archive's rdpbatch starts in Debian 13 with the README's packages;" \
      "screenshot: $work/release-tarball.png"
  else
    echo "RESULT: FAILED: no window of rdpbatch; its output:"
    cat "$work/release-run.log"
  fi
  exit $shot_status
fi

debian_root_make "$release" "$work" root "$([ "$fresh" = no ] || echo fresh)"
root=$debian_root
debian_root_mount "$root"
debian_root_copy_tree
root_env=(RDPBATCH_STAGES="$stages" ${RDPBATCH_FUZZ_SECONDS:+RDPBATCH_FUZZ_SECONDS=$RDPBATCH_FUZZ_SECONDS})

echo "--- scripts/test.sh in the Debian 13 root (stages: $stages); output also in $log"
set +e
in_root 'cd /root/rdpbatch && scripts/test.sh' 2>&1 | tee "$log"
test_status=${PIPESTATUS[0]}
set -e

screenshot_result="not taken (--screenshot)"
if [ "$screenshot" = yes ]; then
  echo "--- scripts/run.sh under Xvfb in the Debian 13 root"
  rm -f "$work/screenshot.png"
  set +e
  in_root '
    cd /root/rdpbatch
    exec 3>/tmp/display
    Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp >/tmp/xvfb.log 2>&1 &
    xvfb=$!
    exec 3>&-
    for _ in $(seq 1 100); do [ -s /tmp/display ] && break; sleep 0.1; done
    export DISPLAY=:$(cat /tmp/display)
    scripts/run.sh >/tmp/run.log 2>&1 </dev/null &
    program=$!
    # The run command builds the program first: allow for that, but not for ever.
    window=""
    for _ in $(seq 1 1800); do
      window=$(xdotool search --onlyvisible --pid "$program" 2>/dev/null | head -1)
      [ -n "$window" ] || kill -0 "$program" 2>/dev/null || break
      [ -z "$window" ] || break
      sleep 0.5
    done
    status=1
    if [ -n "$window" ]; then
      sleep 2
      import -window root /root/screenshot.png && status=0
      echo "window $window: $(xwininfo -id "$window" | sed -n "s/^xwininfo: Window id: [^ ]* //p")"
    else
      echo "no window appeared; the end of the run command output:"
      tail -20 /tmp/run.log
    fi
    kill "$program" 2>/dev/null
    wait "$program" 2>/dev/null
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null
    exit $status
  '
  shot_status=$?
  set -e
  if [ $shot_status -eq 0 ]; then
    cp "$root/root/screenshot.png" "$work/screenshot.png"
    screenshot_result="$work/screenshot.png"
  else
    screenshot_result="FAILED (no window)"
  fi
fi

windows_result="not built (--windows-build)"
if [ "$windows_build" = yes ]; then
  echo "--- the Windows edition cross-built with the release's mingw-w64"
  set +e
  in_root 'cd /root/rdpbatch &&
    cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDPBATCH_TESTS=ON -DRDPBATCH_GUI=ON >/dev/null &&
    cmake --build build/windows -j "$(nproc)"' >"$work/windows-build.log" 2>&1
  windows_status=$?
  set -e
  warnings=$(grep -cE 'warning: .*\[-W' "$work/windows-build.log" || true)
  if [ $windows_status -eq 0 ]; then
    windows_result="built, $warnings compiler warnings (log: $work/windows-build.log)"
  else
    windows_result="FAILED (exit $windows_status, $warnings warnings; log: $work/windows-build.log)"
  fi
  grep -E 'warning: .*\[-W' "$work/windows-build.log" | sort -u | head -20 || true
fi

echo
echo "=== Debian 13 check: summary"
echo "root: Debian $(cat "$root/etc/debian_version"); $(in_root 'gcc --version | head -1');" \
  "Qt $(in_root "dpkg-query -W -f='\${Version}' qt6-base-dev" 2>/dev/null);" \
  "$(in_root 'xfreerdp3 --version 2>/dev/null | head -1' || true);" \
  "glibc $(in_root "dpkg-query -W -f='\${Version}' libc6" 2>/dev/null)"
for stage in scripts/test-stages/*.sh; do
  name=${stage##*/}
  if grep -qx "=== $name FAILED" "$log"; then
    echo "stage $name: FAILED"
  elif grep -q "^=== $name skipped" "$log"; then
    echo "stage $name: skipped"
  elif grep -qx "=== $name" "$log"; then
    echo "stage $name: passed"
  else
    echo "stage $name: not reached"
  fi
done
# ctest's totals, the tests that failed and those that skipped, under the part of the run
# they belong to.
awk '/^=== [^ ]+\.sh$/ || /^--- / { section = $0; next }
     /^[0-9]+% tests passed/ || /^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run|Exception|Skipped)\)/ {
       if (section != shown) { print section; shown = section }
       print "  " $0
     }' "$log"
sed -n '/^--- fuzz summary/,/^===/p' "$log" | grep -v '^===' || true
echo "compiler warnings in the Linux stages: $(grep -cE 'warning: .*\[-W' "$log" || true)"
echo "screenshot: $screenshot_result"
echo "Windows edition: $windows_result"
if [ $test_status -eq 0 ]; then
  echo "RESULT: the Linux stages passed in the Debian 13 root"
else
  echo "RESULT: FAILED (scripts/test.sh exit $test_status); see $log"
fi
exit $test_status
