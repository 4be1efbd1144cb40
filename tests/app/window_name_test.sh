#!/usr/bin/env bash
# A finding, not a check of the program's own code: under a legacy locale (zh_CN.GBK) Qt 6.4's
# X11 platform writes the legacy WM_NAME property wrong. It hands QString::toLocal8Bit() (UTF-8
# in Qt 6, whatever the locale) to XmbTextListToTextProperty(), which reads its input in the
# locale's encoding, so "添加3389" turns into "娣诲姞3389" for window managers and tools that
# read only WM_NAME; _NET_WM_NAME (UTF-8) is right. What would fix it: converting the title to
# the locale's encoding before XmbTextListToTextProperty(), as Qt 5 did (in Qt's
# qstringToXTP(), or in a program that sets WM_NAME again after Qt); the probe shows that this
# gives the right text. (Xlib's own Xutf8TextListToTextProperty() is no way out: under GBK it
# leaves out the switch back to ASCII after the Chinese part, and "3389" reads back wrong.)
# When this test fails on "WM_NAME", Qt has changed: look at the titles again.
# Usage: window_name_test.sh PATH_TO_window_name_probe
set -u
. "$(dirname "$0")/../support/xvfb.sh"
probe=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

locale -a 2>/dev/null | grep -qix 'zh_CN.gbk' || { echo "SKIP: no zh_CN.GBK locale"; exit 0; }
command -v Xvfb >/dev/null || { echo "SKIP: no Xvfb"; exit 0; }
start_xvfb 800x600x24 "$work/xvfb.log" || fail "Xvfb did not start"

# In a sanitizer build: Xlib's locale converters keep what they allocate for the whole
# process, and libxkbcommon-x11 trips the strict string checks; neither is the probe's doing.
LC_ALL=zh_CN.GBK QT_QPA_PLATFORM=xcb \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0:detect_leaks=0" timeout 30 "$probe" >"$work/out" 2>"$work/err"
code=$?
cat "$work/out"
[ "$code" -eq 0 ] || fail "the probe ended with $code: $(cat "$work/err")"
if grep -qx 'codeset=UTF-8' "$work/out" && grep -qx 'WM_NAME=添加3389' "$work/out"; then
  # Newer Qt (6.8 on Debian 13) switches a process under a non-UTF-8 locale to the locale's
  # UTF-8 variant for LC_CTYPE, and WM_NAME comes out right there.
  echo "ok: Qt runs this locale with a UTF-8 LC_CTYPE, and WM_NAME is the title"
  exit 0
fi
grep -qx 'codeset=GBK' "$work/out" || fail "not run under GBK"
grep -qx '_NET_WM_NAME=添加3389' "$work/out" || fail "_NET_WM_NAME is not the title"
grep -qx 'WM_NAME=娣诲姞3389' "$work/out" || fail "WM_NAME is no longer the title's UTF-8 bytes read as GBK"
grep -qx "WM_NAME from the locale's encoding=添加3389" "$work/out" ||
  fail "WM_NAME written from the locale's encoding is not the title"
echo "ok: Qt writes WM_NAME from UTF-8 bytes read as GBK; written from GBK it is right"
