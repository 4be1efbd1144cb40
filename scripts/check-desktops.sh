#!/usr/bin/env bash
# Runs the Linux edition under the desktops its users run - GNOME Shell and KWin, each as a
# Wayland session with XWayland and as an X11 session, headless, one at a time - and prints what
# it did there as a table. Not part of the test command: it takes about 15 minutes and much
# memory. Needs root for the packages (scripts/install-deps.sh desktops).
#
# On each desktop: the window tests (app_window_tests) on the desktop's own display, then a pass
# of the program as a user meets it (scripts/desktops/run-pass.sh: main window, Add twice with a
# check's box between and the second minimised, a 1024x768 connect with the certificate question, a full-screen connect,
# the delete question, maximise), started as a user starts it (QT_QPA_PLATFORM unset) and, on
# Wayland, once more on Qt's Wayland plugin (QT_QPA_PLATFORM=wayland, where there is no X
# server); then both FreeRDP clients with a 1024x768 desktop, plain and scaled to the room the
# program computed (scripts/desktops/measure-fit.sh). The program's desktop entry and icons are
# installed in each session's home, as a package installs them.
#
# Everything goes to build/desktops/: logs/ (pass-*.txt, fit-*.txt, window-tests-*.txt), shots/.
set -uo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD
scripts/install-deps.sh desktops

nice cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDPBATCH_WERROR=ON >/dev/null
nice cmake --build build/test --target rdpbatch app_window_tests -j "$(nproc)" >/dev/null || exit 1

D=$source_tree/build/desktops
export DESKTOPS_DIR=$D
# Every process the sessions started is found by the runtime folder in its environment and
# ended by its id (stop-*.sh); the folders of an earlier run go first.
rm -rf "$D"
mkdir -p "$D/app" "$D/shots" "$D/logs"
cp -r scripts/desktops/. "$D/"
cp build/test/app/qt/rdpbatch "$D/app/rdpbatch"
# As a package installs it: the program on PATH (GLib ignores a desktop entry whose program it
# cannot find there, and GNOME then shows a generic icon on Wayland), its entry and icons in the
# session's home.
export PATH=$D/app:$PATH
for home in home-gnome home-kde home-gnome-x11 home-kde-x11; do
  share=$D/$home/.local/share
  mkdir -p "$share/applications"
  cp resources/rdpbatch.desktop "$share/applications/"
  for size in 16 24 32 48 128 256; do
    mkdir -p "$share/icons/hicolor/${size}x${size}/apps"
    cp "resources/icons/rdpbatch-$size.png" "$share/icons/hicolor/${size}x${size}/apps/rdpbatch.png"
  done
done

# window_tests DESKTOP ENVFILE PLATFORM: the window tests on the session's display, on the platform
# the program chooses there (xcb; the tests do not choose, and Qt would take Wayland).
window_tests() {
  local out=$D/logs/window-tests-$1-$3.txt
  (
    . "$2"
    cd "$D/app"
    if [ "$3" = default ]; then unset QT_QPA_PLATFORM; else export QT_QPA_PLATFORM=$3; fi
    LC_ALL=C.UTF-8 timeout 300 "$source_tree/build/test/tests/app/app_window_tests" >"$out" 2>&1
  )
  echo "$1 $3: $(grep -E '^Totals' "$out" || echo 'no result (timed out?)')"
}
# room DESKTOP PLATFORM: the window size the program gave the 1024x768 row there.
room() { grep -o 'smart-sizing:[0-9x]*' "$D/logs/pass-$1-$2.txt" | cut -d: -f2; }

cd "$D"
./run-shadow.sh >/dev/null
started=$(date +%s)
./run-gnome.sh >/dev/null 2>&1
window_tests gnome gnome.env xcb
./run-pass.sh gnome default >/dev/null 2>&1
./run-pass.sh gnome wayland >/dev/null 2>&1
./measure-fit.sh gnome "$(room gnome default)" >/dev/null 2>&1
./stop-gnome.sh >/dev/null 2>&1
./run-kde.sh >/dev/null 2>&1
window_tests kde kde.env xcb
./run-pass.sh kde default >/dev/null 2>&1
./run-pass.sh kde wayland >/dev/null 2>&1
./measure-fit.sh kde "$(room kde default)" >/dev/null 2>&1
./stop-kde.sh >/dev/null 2>&1
./run-gnome-x11.sh >/dev/null 2>&1
window_tests gnome-x11 gnome-x11.env default
./run-pass.sh gnome-x11 xcb >/dev/null 2>&1
./measure-fit.sh gnome-x11 "$(room gnome-x11 xcb)" >/dev/null 2>&1
./stop-gnome-x11.sh >/dev/null 2>&1
./run-kde-x11.sh >/dev/null 2>&1
window_tests kde-x11 kde-x11.env default
./run-pass.sh kde-x11 xcb >/dev/null 2>&1
./measure-fit.sh kde-x11 "$(room kde-x11 xcb)" >/dev/null 2>&1
./stop-kde-x11.sh >/dev/null 2>&1
for pidfile in logs/shadow.pid logs/xvfb90.pid logs/sysbus.pid; do
  [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
done
echo "sessions: $(( $(date +%s) - started )) s"

# The table: one row per desktop and platform, from what X and the Wayland log said.
cell() { grep -m1 "$2" "$1" 2>/dev/null; }
echo
echo "| desktop, Qt platform | main window | maximise offered | Add dialog | Add centre offset | minimised dialog | after a check's box | certificate question | 1024x768 row | 自适应 |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for pass in gnome-default gnome-wayland kde-default kde-wayland gnome-x11-xcb kde-x11-xcb; do
  f=logs/pass-$pass.txt
  [ -f "$f" ] || { echo "| $pass | not run | | | | | | | | |"; continue; }
  if grep -q '^main _NET_WM_ALLOWED_ACTIONS' "$f"; then
    main=$(sed -n 2p "$f" | grep -o 'Width: [0-9]*\|Height: [0-9]*' | awk '{print $2}' | paste -sd x)
    maximise=$(cell "$f" '^main _NET' | grep -q MAXIMIZE && echo yes || echo no)
    add=$(cell "$f" '^add dialog _NET')
    addcell="$(echo "$add" | grep -q MINIMIZE && echo "minimise offered" || echo "close only"), $(echo "$add" | grep -q 'WM_TRANSIENT_FOR(WINDOW): window id' && echo "attached to the main window" || echo "not attached")"
    focus=$(cell "$f" "after the check's box" | sed 's/.*is: //')
    cert=$(cell "$f" '^certificate question' | cut -d' ' -f3-)
    offset=$(grep '^add dialog [0-9] centre offset' "$f" | sed 's/^add dialog \([0-9]\) centre offset: /\1: /' | paste -sd ' ')
    back=$(cell "$f" '^minimised dialog' | cut -d' ' -f3-)
  else
    offset="see shots"
    back=$(grep -q '^catalogue:.*HOST2' "$f" && echo "HOST2 saved after the minimise request" || echo "LOST (HOST2 not saved)")
    main="Wayland: $(cell "$f" 'set_app_id' || echo 'no app id')"; maximise="see shots"; addcell="see shots"; focus="-"; cert="see shots"
  fi
  row=$(cell "$f" '^1024x768' | sed 's/Absolute upper-left //g; s/1024x768: //')
  client=$(cell "$f" '^client' | grep -o 'smart-sizing:[0-9x]*' || echo "no smart-sizing")
  auto=$(cell "$f" '^自适应' | grep -q FULLSCREEN && echo "full screen" || echo "not full screen")
  echo "| $pass | $main | $maximise | $addcell | ${offset:-?} | ${back:-?} | $focus | $cert | $row; $client | $auto |"
done
echo
for f in logs/fit-*.txt; do cat "$f"; done
echo
echo "Screenshots: $D/shots/"
