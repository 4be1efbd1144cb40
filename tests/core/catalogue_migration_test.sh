#!/usr/bin/env bash
# A catalogue carried from a Chinese Windows machine to a Linux desktop and back: the Windows
# edition's store under Wine (code page 936) writes it in GBK without a byte-order mark, the
# Linux edition's under zh_CN.UTF-8 (a UTF-8 system, legacy code page 936) adds a host, and the
# Windows edition reads it again. Every name and account must come through on both sides, and
# the file must stay GBK without a mark so the Windows machine still reads it as it always has.
# Usage: catalogue_migration_test.sh WINE WINDOWS_TOOL LINUX_TOOL
set -euo pipefail
wine=$1 windows_tool=$2 linux_tool=$3
if [ ! -x "$linux_tool" ]; then
  echo "SKIP: the Linux build's catalogue_tool is missing ($linux_tool): build the Linux tests first"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/catalogue"
mkdir "$folder"
windows_folder="$(LC_ALL=zh_CN.UTF-8 timeout 60 "$wine" winepath -w "$folder" | tr -d '\r')\\"
fail() { echo "FAIL: $*"; exit 1; }

windows() { LC_ALL=zh_CN.UTF-8 timeout 60 "$wine" "$windows_tool" "$1" "$windows_folder" | tr -d '\r'; }
linux() { LC_ALL=zh_CN.UTF-8 XDG_DATA_HOME="$work/key" DBUS_SESSION_BUS_ADDRESS= timeout 60 "$linux_tool" "$1" "$folder/"; }

[ "$(windows make)" = "loaded=0" ] || fail "the Windows edition could not make the catalogue"
# "服务器甲" in GBK, no mark.
head -c 8 "$folder/rdp.dat" | cmp -s - <(printf '\xB7\xFE\xCE\xF1\xC6\xF7\xBC\xD7') ||
  fail "the Windows edition did not write GBK without a mark: $(head -c 16 "$folder/rdp.dat" | od -An -tx1)"
before=$(od -An -tx1 "$folder/rdp.dat")

expected_two=$'服务器甲|管理员\n主机乙|用户乙'
shown=$(linux show)
[ "$shown" = $'loaded=2\n'"$expected_two" ] || fail "the Linux edition shows: $shown"
[ "$(linux add)" = "loaded=2" ] || fail "the Linux edition could not add a host"
head -c 8 "$folder/rdp.dat" | cmp -s - <(printf '\xB7\xFE\xCE\xF1\xC6\xF7\xBC\xD7') ||
  fail "the Linux edition did not keep GBK without a mark: $(head -c 16 "$folder/rdp.dat" | od -An -tx1)"
# "新主机|10.0.0.3|3389|新用户|" in GBK.
grep -q $'\r\n\xD0\xC2\xD6\xF7\xBB\xFA|10\\.0\\.0\\.3|3389|\xD0\xC2\xD3\xC3\xBB\xA7|' "$folder/rdp.dat" ||
  fail "the new host is not in GBK: $(od -An -tx1 "$folder/rdp.dat" | tail -5)"

shown=$(windows show)
[ "$shown" = $'loaded=3\n'"$expected_two"$'\n新主机|新用户' ] || fail "the Windows edition shows: $shown"
echo "passed: $(printf '%s' "$before" | wc -w) bytes from Windows, every name and account intact both ways"
