#!/usr/bin/env bash
# The program under a screen reader's eyes: on an Xvfb with openbox, a private session bus that
# starts nothing on demand (no keyring, no prompt) and the accessibility bus of at-spi2-core on
# it, accessibility_walk.py walks the windows through AT-SPI and listens to their events.
# Usage: accessibility_test.sh PATH_TO_RDPBATCH
set -u
. "$(dirname "$0")/../support/xvfb.sh"
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/rdpbatch-a11y.XXXXXX)
pids=()
cleanup() {
  local index
  for ((index = ${#pids[@]} - 1; index >= 0; index--)); do kill "${pids[index]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [ ! -s "$log" ] || { echo "--- $log"; tail -20 "$log"; }; done
  exit 1
}

launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v dbus-daemon >/dev/null &&
  [ -n "$launcher" ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "SKIP: no Xvfb, xdotool, dbus-daemon, at-spi2-core or python3-pyatspi"; exit 0; }

mkdir -p "$work/program" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
cp "$program" "$work/program/rdpbatch"
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config \
  XDG_DATA_HOME=$work/home/.local/share LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM WAYLAND_DISPLAY XDG_SESSION_TYPE
start_xvfb 1280x800x24 "$work/xvfb.log" || fail "Xvfb did not start"

# The session bus: no service folder, so nothing is started on demand.
cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/session.conf" --nofork --print-address=3 3>"$work/address" >"$work/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.1; done
[ -s "$work/address" ] || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")

DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS openbox >"$work/wm.log" 2>&1 &
pids+=($!)
# The accessibility bus (and, on it, the registry) that screen readers and programs meet on.
"$launcher" --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

with_client=no
command -v xfreerdp3 >/dev/null || command -v xfreerdp >/dev/null && with_client=yes
# Qt's bridge is on whenever a screen reader runs; here the test is the screen reader. Under
# the sanitizer build, libxkbcommon-x11 (Qt's X11 platform) needs the relaxed string checks
# the other X tests give it.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 timeout 240 /usr/bin/python3 "$here/accessibility_walk.py" \
  "$work/program/rdpbatch" "$work" "$with_client" || fail "the walk found faults"
