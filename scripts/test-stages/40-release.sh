#!/usr/bin/env bash
# The archives a user downloads: scripts/release.sh --verify builds them twice, in two
# folders, and compares them; their listings are checked, and the Debian package's lintian,
# AppStream, desktop entry and manual page (installing it into fresh Debian roots is
# scripts/check-debian-package.sh, run by hand: it takes long); then each is unpacked into a new
# folder and used there: the Windows zip's rdpbatch.exe under Wine (the Windows edition's
# program suite, pointed at it: start, the first Add and a restart, resources, no debug
# data), the Linux tarball's rdpbatch under Xvfb (the first Add and a restart); and the
# Windows Installer package (tests/win/msi_test.sh: its tables, then installed, used,
# upgraded, refused as a downgrade and uninstalled under Wine in a new prefix, and signed with
# a certificate made for the test).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

# The archives' time, fixed here for the release command and for the listings' check.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
epoch=$SOURCE_DATE_EPOCH
scripts/release.sh --verify

version=$(sed -n 's/^project(rdpbatch VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
folder=rdpbatch-$version
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

echo "--- the archives' listings"
# expect_listing WHAT ACTUAL EXPECTED: the lines "mode name" of an archive, exactly.
expect_listing() {
  if [ "$2" != "$3" ]; then
    fail "$1 holds other files or modes than expected:"
    diff <(echo "$3") <(echo "$2") || true
  fi
}
windows_zip=dist/$folder-windows-x86_64.zip
debug_zip=dist/$folder-windows-x86_64.debug.zip
linux_tarball=dist/$folder-linux-x86_64.tar.gz
# A zip keeps times in two-second steps; the minute is what every entry must show.
zip_time=$(date -u -d "@$epoch" +%Y%m%d.%H%M)
tar_time=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
for zip in "$windows_zip" "$debug_zip"; do
  TZ=UTC zipinfo -T "$zip" | awk -v time="$zip_time" -v zip="$zip" '
    NF >= 8 && $1 ~ /^[-d]/ && substr($7, 1, 13) != time { print "FAIL: " zip ": " $8 " has the time " $7; bad = 1 }
    END { exit bad }' || status=1
done
expect_listing "$windows_zip" "$(zipinfo "$windows_zip" | awk 'NF >= 8 && $1 ~ /^[-d]/ { print $1, $NF }')" \
"drwxr-xr-x $folder/
-rw-r--r-- $folder/LICENSE.txt
-rw-r--r-- $folder/THIRD-PARTY-NOTICES.txt
-rwxr-xr-x $folder/rdpbatch.exe
-rw-r--r-- $folder/使用说明.txt"
expect_listing "$debug_zip" "$(zipinfo "$debug_zip" | awk 'NF >= 8 && $1 ~ /^[-d]/ { print $1, $NF }')" \
"drwxr-xr-x $folder/
-rw-r--r-- $folder/rdpbatch.exe.debug"
icons=""
for size in 128x128 16x16 24x24 256x256 32x32 48x48 scalable; do
  file=rdpbatch.png
  [ "$size" != scalable ] || file=rdpbatch.svg
  icons+="drwxr-xr-x 0/0 $folder/icons/hicolor/$size/
drwxr-xr-x 0/0 $folder/icons/hicolor/$size/apps/
-rw-r--r-- 0/0 $folder/icons/hicolor/$size/apps/$file
"
done
expect_listing "$linux_tarball" "$(tar --utc -tvzf "$linux_tarball" | awk '{ print $1, $2, $6 }')" \
"drwxr-xr-x 0/0 $folder/
-rw-r--r-- 0/0 $folder/LICENSE
-rw-r--r-- 0/0 $folder/README
-rw-r--r-- 0/0 $folder/THIRD-PARTY-NOTICES
drwxr-xr-x 0/0 $folder/icons/
drwxr-xr-x 0/0 $folder/icons/hicolor/
${icons}-rwxr-xr-x 0/0 $folder/rdpbatch
-rw-r--r-- 0/0 $folder/rdpbatch.desktop"
tar --utc -tvzf "$linux_tarball" | awk -v time="$tar_time" -v tarball="$linux_tarball" '
  $4 " " $5 != time { print "FAIL: " tarball ": " $6 " has the time " $4 " " $5; bad = 1 }
  END { exit bad }' || status=1
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"
[ $status -ne 0 ] || echo "ok: names, modes, owners and times as expected; SHA256SUMS matches"

echo "--- the Debian package: contents, lintian, AppStream, desktop entry, manual page"
deb=dist/rdpbatch_${version}_amd64.deb
package_icons=""
for size in 128x128 16x16 24x24 256x256 32x32 48x48 scalable; do
  file=rdpbatch.png
  [ "$size" != scalable ] || file=rdpbatch.svg
  package_icons+="drwxr-xr-x root/root ./usr/share/icons/hicolor/$size/
drwxr-xr-x root/root ./usr/share/icons/hicolor/$size/apps/
-rw-r--r-- root/root ./usr/share/icons/hicolor/$size/apps/$file
"
done
expect_listing "$deb" "$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')" \
"drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/rdpbatch
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/applications/
-rw-r--r-- root/root ./usr/share/applications/rdpbatch.desktop
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/rdpbatch/
-rw-r--r-- root/root ./usr/share/doc/rdpbatch/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/rdpbatch/copyright
drwxr-xr-x root/root ./usr/share/icons/
drwxr-xr-x root/root ./usr/share/icons/hicolor/
${package_icons}drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/rdpbatch.1.gz
drwxr-xr-x root/root ./usr/share/metainfo/
-rw-r--r-- root/root ./usr/share/metainfo/io.github.rdpbatch.rdpbatch.metainfo.xml"
TZ=UTC dpkg-deb -c "$deb" | awk -v time="$tar_time" -v deb="$deb" '
  $4 " " $5 != time { print "FAIL: " deb ": " $6 " has the time " $4 " " $5; bad = 1 }
  END { exit bad }' || status=1
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
for wanted in 'freerdp3-x11 | freerdp2-x11' fonts-wqy-microhei qt6-qpa-plugins qt6-translations-l10n libqt6widgets6; do
  dpkg-deb -f "$deb" Depends | grep -qF "$wanted" || fail "$deb does not depend on $wanted"
done
# lintian: no error, and no warning but the ones the README explains.
lintian_output=$(lintian --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "$lintian_output"
if echo "$lintian_output" | grep -q '^[EW]:'; then
  fail "lintian reports an error or a warning for $deb"
fi
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
appstreamcli validate --no-net --pedantic "$work/deb/usr/share/metainfo/"*.metainfo.xml || fail "appstreamcli finds faults"
desktop-file-validate "$work/deb/usr/share/applications/rdpbatch.desktop" || fail "desktop-file-validate finds faults"
manual_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$work/deb/usr/share/man/man1/rdpbatch.1.gz" 2>&1 >/dev/null)
[ -z "$manual_warnings" ] || fail "the manual page gives warnings: $manual_warnings"
[ $status -ne 0 ] || echo "ok: the Debian package holds what it should and its checks are clean"

echo "--- the Linux tarball unpacked into a new folder, under Xvfb"
mkdir "$work/linux"
tar -xzf "$linux_tarball" -C "$work/linux"
mkdir -p build/release-check
RDPBATCH_SCREENSHOT=$root/build/release-check/linux-after-restart.png \
  timeout 180 bash tests/app/first_add_test.sh "$work/linux/$folder/rdpbatch" --in-place || status=1

echo "--- the Windows zip unpacked into a new folder, under Wine"
mkdir "$work/windows"
unzip -q "$windows_zip" -d "$work/windows"
# The Windows edition's program suite, built where the Windows stage builds it.
build=build/windows
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDPBATCH_TESTS=ON -DRDPBATCH_GUI=ON -DRDPBATCH_WERROR=ON >/dev/null
cmake --build "$build" --target win_program_tests -j "$(nproc)"
. tests/support/wine.sh
prepare_wine "$build" || exit 1
# The program's windows start Wine's desktop process, which would hold a pipe open: the
# suite writes into a file, and the server ends with everything it started.
exe=$work/windows/$folder/rdpbatch.exe
RDPBATCH_PROGRAM_UNDER_TEST="Z:${exe//\//\\}" timeout 300 "$wine" "$build/tests/win/win_program_tests.exe" \
  --gtest_filter='WinProgram.*' >"$work/wine.log" 2>&1 </dev/null || status=1
timeout 30 "$wineserver" -k || true
cat "$work/wine.log"

echo "--- the Windows Installer package"
timeout 900 bash tests/win/msi_test.sh "$wine" "$build/tests/win/win_program_tests.exe" \
  "dist/$folder-x64.msi" "$windows_zip" || status=1
exit $status
