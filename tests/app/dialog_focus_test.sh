#!/usr/bin/env bash
# The Add dialog and its check's box as a user meets them on an X server, driven by xdotool: with
# no window manager (nobody gives the focus back when a box closes), and under a window manager
# that places transients (openbox, or KWin's X11 window manager where installed).
# - the dialog belongs to the main window (WM_TRANSIENT_FOR) and, under a window manager, lies
#   over it and offers neither minimise nor maximise; the main window offers no maximise;
# - confirming with an empty name shows the check's box; once it is answered the keyboard is the
#   dialog's again, in the name box: the test waits for the dialog to have the focus (it never
#   assumes it), then types a name and confirms, and the host reaches rdp.dat.
# Usage: dialog_focus_test.sh PATH_TO_RDPBATCH none|openbox|kwin_x11
set -u
. "$(dirname "$0")/../support/xvfb.sh"
program=$1
manager=$2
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
  echo "FAIL ($manager): $*"
  [ ! -s "$work/err" ] || tail -20 "$work/err"
  exit 1
}

command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xprop >/dev/null ||
  { echo "SKIP: no Xvfb/xdotool/xprop"; exit 0; }
[ "$manager" = none ] || command -v "$manager" >/dev/null || { echo "SKIP: no $manager"; exit 0; }
mkdir "$work/program"
cp "$program" "$work/program/rdpbatch"
catalogue=$work/program/rdp.dat
start_xvfb 1280x800x24 "$work/xvfb.log" || fail "Xvfb did not start"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" -m 700 "$XDG_RUNTIME_DIR"
if [ "$manager" != none ]; then
  # No session bus: a window manager that wants one would otherwise start its own through X.
  DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus "$manager" >"$work/wm.log" 2>&1 &
  pids+=($!)
  # A window manager announces itself on the root window once it manages the screen.
  for _ in $(seq 150); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "$manager did not start"
fi

# No session bus either (the password key then lives in the test's home): nothing starts one.
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus LC_ALL=C.UTF-8 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" "$work/program/rdpbatch" >"$work/out" 2>"$work/err" &
app=$!
main=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$app" --name '^岚隼3389批量管理工具' 2>/dev/null | head -n 1)
[ -n "$main" ] || fail "no main window"

# shown TITLE: the id of the program's visible window TITLE, if there is one now.
shown() { xdotool search --all --onlyvisible --pid "$app" --name "^$1\$" 2>/dev/null | head -n 1; }
# until TEST: waits for TEST to hold, five seconds at most.
until_true() { for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done; "$@"; }
# The window that has the keyboard: X's input focus, or, under a window manager, its active window.
focused() { xdotool getwindowfocus 2>/dev/null; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# geometry WINDOW: "X Y WIDTH HEIGHT" of its client area on the screen.
geometry() { xwininfo -id "$1" | awk -F: '/Absolute upper-left X/{x=$2} /Absolute upper-left Y/{y=$2} /Width/{w=$2} /Height/{h=$2} END{print x+0, y+0, w+0, h+0}'; }
actions() { xprop -id "$1" _NET_WM_ALLOWED_ACTIONS 2>/dev/null; }
# frame_centre WINDOW: "X Y", the centre of its frame on the screen (its client area grown by
# the window manager's _NET_FRAME_EXTENTS: left, right, top, bottom).
frame_centre() {
  local x y w h l=0 r=0 t=0 b=0 extents
  read -r x y w h <<<"$(geometry "$1")"
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ')
  [ -z "$extents" ] || IFS=, read -r l r t b <<<"$extents"
  echo $(((2 * (x - l) + w + l + r) / 2)) $(((2 * (y - t) + h + t + b) / 2))
}
# centred: the Add dialog's frame centred on the main window's, within 2 px.
centred() {
  local mx my ax ay
  read -r mx my <<<"$(frame_centre "$main")"
  read -r ax ay <<<"$(frame_centre "$add")"
  offset="$((ax - mx)),$((ay - my))"
  [ $((ax - mx)) -ge -2 ] && [ $((ax - mx)) -le 2 ] && [ $((ay - my)) -ge -2 ] && [ $((ay - my)) -le 2 ]
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# offers WINDOW MASK: true when the program's own hints (_MOTIF_WM_HINTS: flags, functions,
# decorations) ask for a title-bar button in MASK (0x20 minimise, 0x40 maximise).
offers() {
  local hints
  hints=$(xprop -id "$1" _MOTIF_WM_HINTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ')
  [ -n "$hints" ] || return 0
  IFS=, read -r _ _ decorations _ <<<"$hints"
  (( decorations & $2 ))
}

add_shown() { add=$(shown '添加3389'); [ -n "$add" ]; }
box_shown() { box=$(shown rdpbatch); [ -n "$box" ]; }
box_asks_close_only() { ! offers "$box" 0x60; }
box_gone() { [ -z "$(shown rdpbatch)" ]; }
dialog_focused() { [ "$(focused)" = "$add" ]; }
host_saved() { grep -q 'typed|127\.0\.0\.1|' "$catalogue" 2>/dev/null; }

click "$main" 464 124
until_true add_shown || fail "添加 opened no Add dialog"
xprop -id "$add" WM_TRANSIENT_FOR | grep -q "$(printf '0x%x' "$main")" ||
  fail "the Add dialog does not belong to the main window: $(xprop -id "$add" WM_TRANSIENT_FOR)"
if [ "$manager" != none ]; then
  read -r mx my mw mh <<<"$(geometry "$main")"
  read -r ax ay aw ah <<<"$(geometry "$add")"
  centre_x=$((ax + aw / 2)) centre_y=$((ay + ah / 2))
  [ $centre_x -gt $mx ] && [ $centre_x -lt $((mx + mw)) ] && [ $centre_y -gt $my ] && [ $centre_y -lt $((my + mh)) ] ||
    fail "the Add dialog ($ax,$ay ${aw}x$ah) is not over the main window ($mx,$my ${mw}x$mh)"
  # openbox keeps the minimise action whatever the hints say (it only leaves out the button).
  # Centred on the main window's frame, once the window manager has framed it.
  until_true centred || fail "the Add dialog's frame centre is off the main window's by $offset px"
  actions "$add" | grep -q 'MAXIMIZE' && fail "the Add dialog offers $(actions "$add")"
  actions "$main" | grep -q 'MAXIMIZE' && fail "the main window offers $(actions "$main")"
fi
offers "$add" 0x60 && fail "the Add dialog asks for more than a close button: $(xprop -id "$add" _MOTIF_WM_HINTS)"
offers "$main" 0x40 && fail "the main window asks for a maximise button: $(xprop -id "$main" _MOTIF_WM_HINTS)"
echo "ok ($manager): the Add dialog belongs to the main window"
if [ "$manager" != none ]; then
  # Minimised by the window manager (as by its key), the modal dialog comes back at once.
  until_true dialog_focused || fail "the Add dialog does not have the focus"
  xdotool windowminimize "$add"
  for _ in $(seq 20); do viewable "$add" || break; sleep 0.05; done
  until_true viewable "$add" || fail "the minimised Add dialog did not come back"
  xprop -id "$add" _NET_WM_STATE | grep -q HIDDEN && fail "the Add dialog stays hidden: $(xprop -id "$add" _NET_WM_STATE)"
  echo "ok ($manager): a minimised Add dialog came back"
fi

# An empty name: the check's box. Its OK is pressed with the keyboard, in the box.
until_true dialog_focused || fail "the Add dialog does not have the focus"
click "$add" 176 30
xdotool key ctrl+a BackSpace
click "$add" 211 230
until_true box_shown || fail "no check's box after confirming an empty name"
box_asks_close_only || fail "the check's box asks for more than a close button: $(xprop -id "$box" _MOTIF_WM_HINTS)"
until_true eval '[ "$(focused)" = "$box" ]' || xdotool windowfocus --sync "$box"
xdotool key Return
until_true box_gone || fail "the box did not close on Return"
# The keyboard comes back to the dialog: waited for, never assumed.
until_true dialog_focused || fail "after the box the focus is on $(focused), not on the Add dialog $add"
echo "ok ($manager): the focus came back to the Add dialog after its box"
xdotool type --delay 30 typed
xdotool key Tab ctrl+a
xdotool type --delay 30 127.0.0.1
click "$add" 211 230
until_true host_saved || fail "what was typed after the box did not reach rdp.dat: $(cat -v "$catalogue" 2>/dev/null)"
echo "ok ($manager): typed after the box, the host reached rdp.dat"
