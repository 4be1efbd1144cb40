#!/usr/bin/env bash
# The program as a user meets it in a new folder, driven by clicks under Xvfb: it
# starts with an empty list, the first Add (the dialog's first values: host "A001" at
# 127.0.0.1:3389) creates rdp.dat beside it, and the next start shows the host: selecting
# the first row and pressing Modify opens the Modify dialog, which needs a usable row.
# Usage: first_add_test.sh PATH_TO_RDPBATCH [--in-place | --catalogue FILE]
#   The program runs from a copy in a new folder; with --in-place from its own folder, which
#   must hold no rdp.dat yet (the release check's unpacked archive); with --catalogue as it is
#   (a program installed where it cannot write, or a script that execs one; DISPLAY is set for
#   it), and the catalogue is expected at FILE, which must not exist yet; an rdp.dat beside
#   the program (a list prepared there) must be left as it is, and none may appear there.
# RDPBATCH_SCREENSHOT=FILE keeps a picture of the screen after the restart.
set -u
. "$(dirname "$0")/../support/xvfb.sh"
program=$1
work=$(mktemp -d)
pids=()
app=""
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ ! -s "$work/err" ] || cat "$work/err"
  [ -z "${RDPBATCH_SCREENSHOT:-}" ] || [ -z "${DISPLAY:-}" ] || import -window root "$RDPBATCH_SCREENSHOT"
  exit 1
}

command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "SKIP: no Xvfb/xdotool"; exit 0; }
catalogue=""
if [ "${2:-}" = --in-place ] || [ "${2:-}" = --catalogue ]; then
  folder=$(cd "$(dirname "$program")" && pwd)
  [ "${2:-}" = --in-place ] || catalogue=${3:?--catalogue needs a file}
  [ -n "$catalogue" ] || [ ! -e "$folder/rdp.dat" ] || fail "$folder already holds an rdp.dat"
  [ -z "$catalogue" ] || [ ! -e "$catalogue" ] || fail "$catalogue exists before the first start"
  program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
else
  folder=$work/program
  mkdir "$folder"
  cp "$program" "$folder/rdpbatch"
  program=$folder/rdpbatch
fi
catalogue=${catalogue:-$folder/rdp.dat}
beside_before=$({ cksum <"$folder/rdp.dat"; } 2>/dev/null || echo none)
start_xvfb 1024x768x24 "$work/xvfb.log" || fail "Xvfb did not start"

# start: runs the program and waits for its main window (its id in $main).
start() {
  # In a sanitizer build: libxkbcommon-x11 (under Qt's X11 platform) trips the strict string
  # checks on a name that is not zero-terminated, a system library's habit.
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" "$program" >"$work/out" 2>"$work/err" &
  app=$!
  main=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$app" --name '^岚隼3389批量管理工具' 2>/dev/null | head -n 1)
  [ -n "$main" ] || fail "no main window"
}
# stop: ends the program by its id; every change is on disk already.
stop() {
  kill "$app"
  wait "$app" 2>/dev/null
  app=""
}
# click WINDOW X Y: a click at X, Y of WINDOW's client area, in the windows' design
# coordinates (the screen has 96 dots per inch, so a design pixel is a screen pixel).
click() {
  xdotool mousemove --window "$1" "$2" "$3"
  xdotool click 1
}
# shown TITLE: the id of the program's visible window TITLE, if there is one now.
shown() {
  xdotool search --all --onlyvisible --pid "$app" --name "^$1\$" 2>/dev/null | head -n 1
}
# click_until TEST WINDOW X Y: clicks until TEST holds, each click given a second. A window
# that has just appeared may still be moved into place (a dialog is centred on its owner
# after it is mapped), and a click in that moment misses; so while WINDOW is still shown and
# TEST does not hold, the click is tried again, ten times at most.
click_until() {
  local test=$1 window=$2 x=$3 y=$4
  for _ in $(seq 10); do
    xdotool getwindowname "$window" >/dev/null 2>&1 || break
    click "$window" "$x" "$y"
    for _ in $(seq 10); do
      $test && return 0
      sleep 0.1
    done
  done
  $test
}
add_dialog_shown() { add=$(shown '添加3389'); [ -n "$add" ]; }
catalogue_written() { [ -z "$(shown '添加3389')" ] && [ -s "$catalogue" ]; }
modify_dialog_shown() { [ -n "$(shown '修改')" ]; }

start
# (A list prepared beside an installed program is the user's catalogue from the first start.)
[ ! -e "$catalogue" ] || [ "$catalogue" != "$folder/rdp.dat" -a "$beside_before" != none ] ||
  fail "rdp.dat exists before any change"
click_until add_dialog_shown "$main" 464 124 || fail "添加 opened no Add dialog"
click_until catalogue_written "$add" 211 230 || fail "no catalogue $catalogue after the dialog's 添加"
grep -q 'A001|127\.0\.0\.1|3389|Administrator|' "$catalogue" || fail "rdp.dat: $(cat -v "$catalogue")"
stop
if [ "$catalogue" = "$folder/rdp.dat" ]; then
  echo "ok: the first Add created rdp.dat beside the program"
else
  [ "$({ cksum <"$folder/rdp.dat"; } 2>/dev/null || echo none)" = "$beside_before" ] ||
    fail "the rdp.dat beside the program was written"
  echo "ok: the first Add saved into $catalogue, nothing written beside the program"
fi

start
click "$main" 60 26  # the list's first row, below the column titles
click_until modify_dialog_shown "$main" 464 155 ||
  fail "after the restart 修改 opened no dialog: the list shows no host"
if [ -n "${RDPBATCH_SCREENSHOT:-}" ] && command -v import >/dev/null; then
  import -window root "$RDPBATCH_SCREENSHOT"
fi
stop
echo "ok: after the restart the list shows the host"
