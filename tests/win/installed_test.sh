#!/usr/bin/env bash
# The Windows edition in a folder it cannot write, under Wine: the folder is made immutable
# (chattr +i), since Wine runs as the test's user and root writes through any permission
# bits, with a list prepared beside the program; then the WinInstalled tests run on it.
# Usage: installed_test.sh WINE WIN_PROGRAM_TESTS_EXE RDPBATCH_EXE
set -u
wine=$1 tests=$2 program=$3
work=$(mktemp -d)
trap 'chattr -R -i "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/Program Files"
cp "$program" "$work/Program Files/rdpbatch.exe"
printf 'B002|192.0.2.2|3389|Administrator||0\r\n' >"$work/Program Files/rdp.dat"
if ! chattr +i "$work/Program Files/rdp.dat" "$work/Program Files" 2>/dev/null; then
  echo "SKIP: this file system cannot make a folder immutable"
  exit 0
fi
windows_path="Z:$(echo "$work/Program Files/rdpbatch.exe" | tr / '\\')"
RDPBATCH_INSTALLED_PROGRAM=$windows_path timeout 150 "$wine" "$tests" --gtest_filter='WinInstalled.*' \
  </dev/null >"$work/output" 2>&1
status=$?
cat "$work/output"
# A test that skipped (the folder could be written after all) proves nothing.
if [ $status -eq 0 ] && grep -q '^\[  SKIPPED \]' "$work/output"; then
  echo "SKIP: the WinInstalled tests skipped"
fi
exit $status
