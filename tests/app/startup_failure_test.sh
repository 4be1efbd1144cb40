#!/usr/bin/env bash
# A catalogue that cannot be loaded stops the program before any window: the error goes to
# stderr, an "Application Error" box shows when a display is there, and the exit code is 1.
# That holds for the catalogue's own errors and for any other failure of the start (here a
# file too large to be read at all), and on whichever platform Qt starts (also when Wayland
# comes first in its list).
# Usage: startup_failure_test.sh PATH_TO_RDPBATCH
set -u
. "$(dirname "$0")/../support/xvfb.sh"
program=$1
work=$(mktemp -d)
huge=/dev/shm/rdpbatch-startup-test-$$
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
  rm -f "$huge"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/bad" "$work/huge"
cp "$program" "$work/bad/rdpbatch"
printf '\xef\xbb\xbfgood|h|1|u|p|0\r\n\xc3(\r\n' > "$work/bad/rdp.dat"
cp "$work/bad/rdp.dat" "$work/rdp.dat.before"
# A catalogue larger than any string can hold (a sparse file on tmpfs, which allows files of
# that size): the read fails with std::length_error, not with a catalogue error.
if truncate -s 4611686018427387904 "$huge" 2>/dev/null; then
  cp "$program" "$work/huge/rdpbatch"
  ln -s "$huge" "$work/huge/rdp.dat"
else
  echo "note: no tmpfs file of 4 EiB here; the case of another kind of error is left out"
  rm -f "$huge"
fi

# 1. No display: stderr and exit code 1.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$work/bad/rdpbatch" \
  >"$work/out" 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "without a display the exit code is $code, not 1"
grep -qx 'Exception EEncodingError in module rdpbatch\.' "$work/err" || fail "stderr: $(cat "$work/err")"
grep -q '^Cannot read file ".*rdp.dat"' "$work/err" || fail "stderr: $(cat "$work/err")"
cmp -s "$work/bad/rdp.dat" "$work/rdp.dat.before" || fail "the catalogue was changed"
# A display that does not answer counts as none (Qt would abort on it).
DISPLAY=:231 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$work/bad/rdpbatch" >/dev/null 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "with an unreachable display the exit code is $code, not 1"
# So does a Wayland display that is not there, whatever comes after it in Qt's list.
WAYLAND_DISPLAY=rdpbatch-none QT_QPA_PLATFORM='wayland;xcb' env -u DISPLAY timeout 20 "$work/bad/rdpbatch" \
  >/dev/null 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "with Wayland first and no display the exit code is $code, not 1"
if [ -e "$huge" ]; then
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$work/huge/rdpbatch" \
    >"$work/out" 2>"$work/err"
  code=$?
  [ "$code" -eq 1 ] || fail "with a catalogue too large to read the exit code is $code, not 1; stderr: $(cat "$work/err")"
  grep -qx 'Exception std::length_error in module rdpbatch\.' "$work/err" || fail "stderr: $(cat "$work/err")"
fi
echo "ok: no display"

# 2. On an X display: the box, answered with Enter, then exit code 1 and no main window.
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "SKIP: no Xvfb/xdotool"; exit 0; }
start_xvfb 1024x768x24 "$work/xvfb.log" || fail "Xvfb did not start"

# expect_box WHAT FOLDER KIND [PLATFORMS]: the program in FOLDER shows the box, ends with 1
# after it is answered and names KIND on stderr.
expect_box() {
  local what=$1 folder=$2 kind=$3 platforms=${4:-}
  # In a sanitizer build, strict string checks flag a strndup() in libxkbcommon-x11 (used by
  # Qt's X11 platform) on a name that is not zero-terminated: a system library's habit, not
  # this program's, so the checks are relaxed for this run.
  if [ -n "$platforms" ]; then
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" QT_QPA_PLATFORM="$platforms" \
      WAYLAND_DISPLAY=rdpbatch-none "$folder/rdpbatch" >"$work/out" 2>"$work/err" &
  else
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" env -u QT_QPA_PLATFORM \
      "$folder/rdpbatch" >"$work/out" 2>"$work/err" &
  fi
  local app=$!
  pids+=($app)
  local box
  box=$(timeout 15 xdotool search --sync --name '^Application Error$' 2>/dev/null | head -n 1)
  [ -n "$box" ] || fail "$what: no Application Error box appeared"
  timeout 5 xdotool search --name '岚隼' >/dev/null 2>&1 && fail "$what: a main window appeared"
  xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
  xdotool key Return
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "$what: the program did not end after the box was answered"
  wait "$app"
  local code=$?
  [ "$code" -eq 1 ] || fail "$what: the exit code is $code, not 1"
  grep -q "$kind" "$work/err" || fail "$what: stderr: $(cat "$work/err")"
  echo "ok: display, $what"
}

expect_box "catalogue error" "$work/bad" EEncodingError
expect_box "Wayland first in the platform list" "$work/bad" EEncodingError 'wayland;xcb'
if [ -e "$huge" ]; then
  expect_box "another kind of error" "$work/huge" std::length_error
fi
