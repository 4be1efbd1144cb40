#!/usr/bin/env bash
# A catalogue that cannot be loaded stops the program before any window: the error goes to
# stderr, an "Application Error" box shows when a display is there, and the exit code is 1.
# Usage: startup_failure_test.sh PATH_TO_RDPBATCH
set -u
program=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp "$program" "$work/rdpbatch"
printf '\xef\xbb\xbfgood|h|1|u|p|0\r\n\xc3(\r\n' > "$work/rdp.dat"
cp "$work/rdp.dat" "$work/rdp.dat.before"

# 1. No display: stderr and exit code 1.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$work/rdpbatch" \
  >"$work/out" 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "without a display the exit code is $code, not 1"
grep -q 'EEncodingError: Cannot read file ".*rdp.dat"' "$work/err" || fail "stderr: $(cat "$work/err")"
cmp -s "$work/rdp.dat" "$work/rdp.dat.before" || fail "the catalogue was changed"
# A display that does not answer counts as none (Qt would abort on it).
DISPLAY=:231 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$work/rdpbatch" >/dev/null 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "with an unreachable display the exit code is $code, not 1"
echo "ok: no display"

# 2. On an X display: the box, answered with Enter, then exit code 1 and no main window.
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "SKIP: no Xvfb/xdotool"; exit 0; }
exec 3>"$work/displayfd"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
[ -s "$work/displayfd" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/displayfd")"
# In a sanitizer build, strict string checks flag a strndup() in libxkbcommon-x11 (used by
# Qt's X11 platform) on a name that is not zero-terminated: a system library's habit, not
# this program's, so the checks are relaxed for this run.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" env -u QT_QPA_PLATFORM \
  "$work/rdpbatch" >"$work/out" 2>"$work/err" &
app=$!
pids+=($app)
box=$(timeout 15 xdotool search --sync --name '^Application Error$' 2>/dev/null | head -n 1)
[ -n "$box" ] || fail "no Application Error box appeared"
timeout 5 xdotool search --name '岚隼' >/dev/null 2>&1 && fail "a main window appeared"
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
xdotool key Return
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end after the box was answered"
wait "$app"
code=$?
[ "$code" -eq 1 ] || fail "with a display the exit code is $code, not 1"
grep -q 'EEncodingError' "$work/err" || fail "stderr: $(cat "$work/err")"
echo "ok: display"
