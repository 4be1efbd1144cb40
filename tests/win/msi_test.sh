#!/usr/bin/env bash
# The Windows Installer package scripts/release.sh builds, checked three ways:
# - its tables, read with msiinfo and msidump: 64-bit template, codes, version, components,
#   shortcut, upgrade rows, nothing that names the user's folders, and the files in its
#   cabinet byte for byte those of the zip;
# - under Wine, in a new prefix: a silent install (files, shortcut, uninstall entry), the
#   installed program started from its read-only folder (the WinPackageInstalled test: the
#   first Add lands in %APPDATA%\rdpbatch\rdp.dat, a restart shows the host), upgrades to
#   rebuilt higher versions (one entry, the catalogue kept), a downgrade refused, and the
#   uninstall (the program gone, the catalogue kept);
# - Authenticode signing with a certificate of a CA made here: the signatures verify with
#   that CA and not without it, the password never reaches a command line or the
#   environment, and moving a signature onto an unsigned rebuild gives the signed bytes.
# Usage: msi_test.sh WINE WIN_PROGRAM_TESTS_EXE MSI ZIP
# SOURCE_DATE_EPOCH: the release's time (the rebuilt packages carry it too).
set -u
cd "$(dirname "$0")/../.."
root=$PWD
wine=$1 tests=$(readlink -f "$2") msi=$(readlink -f "$3") zip=$(readlink -f "$4")
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
. resources/release/windows/installer.sh

work=$(mktemp -d)
cleanup() {
  [ ! -d "$work/prefix" ] || WINEPREFIX=$work/prefix timeout 30 "$wineserver" -k 2>/dev/null
  chattr -R -i "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
started=$(date +%s)

# table DATABASE NAME: a table's rows (the three header lines left out).
table() { msiinfo export "$1" "$2" | tail -n +4 | tr -d '\r'; }
# expect WHAT ACTUAL EXPECTED
expect() {
  if [ "$2" != "$3" ]; then
    fail "$1:"
    diff <(echo "$3") <(echo "$2")
  fi
}

version=$(table "$msi" Property | sed -n 's/^ProductVersion\t//p')
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
zip_folder=$(echo "$work/zip"/rdpbatch-*)
product_code={$(msi_product_code "$version")}
upgrade_code={$msi_upgrade_code}
echo "--- the package's tables ($msi, version $version)"
summary=$(msiinfo suminfo "$msi")
echo "$summary"
grep -qx 'Template: x64;2052' <<<"$summary" || fail "the summary's template is not x64;2052"
grep -qE '^Revision number \(UUID\): \{[0-9A-F-]{36}\}$' <<<"$summary" || fail "no package code"
expect "the properties" "$(table "$msi" Property | sort)" "$(sort <<EOF
ALLUSERS	1
ARPNOMODIFY	1
ARPNOREPAIR	1
ARPPRODUCTICON	rdpbatch.ico
Manufacturer	rdpbatch maintainers
ProductCode	$product_code
ProductLanguage	2052
ProductName	$msi_product_name
ProductVersion	$version
SecureCustomProperties	WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED
UpgradeCode	$upgrade_code
EOF
)"
# 256: a 64-bit component. The key paths: the program and the licence.
expect "the components" "$(table "$msi" Component | sort)" "$(sort <<EOF
Notices	{54848F6C-06DC-4552-82D7-B4A3714EC041}	INSTALLDIR	256		LICENSE.txt
Program	{A7C4D63B-AD44-4F6D-B35E-FC79A03E0FE9}	INSTALLDIR	256		rdpbatch.exe
EOF
)"
expect "the folders" "$(table "$msi" Directory | sort)" "$(sort <<EOF
INSTALLDIR	ProgramFiles64Folder	rdpbatch
ProgramFiles64Folder	TARGETDIR	.
ProgramMenuFolder	TARGETDIR	.
TARGETDIR		SourceDir
EOF
)"
expect "the shortcut" "$(table "$msi" Shortcut)" \
  "StartMenuShortcut	ProgramMenuFolder	rdpbatch|$msi_product_name	Program	[#rdpbatch.exe]		管理远程桌面（3389）主机并连接		rdpbatch.ico	0		INSTALLDIR				"
# Older versions, up to this one included, are removed (1: their features migrate, 512: the
# maximum included); a newer one installed only stops this one (2: only detected).
expect "the upgrade rows" "$(table "$msi" Upgrade | sort)" "$(sort <<EOF
$upgrade_code		$version		513		WIX_UPGRADE_DETECTED
$upgrade_code	$version			2		WIX_DOWNGRADE_DETECTED
EOF
)"
expect "the launch condition" "$(table "$msi" LaunchCondition)" \
  "NOT WIX_DOWNGRADE_DETECTED	已安装更新版本的${msi_product_name}，不能安装较旧的版本。"
grep -q '^RemoveExistingProducts' <(table "$msi" InstallExecuteSequence) || fail "no RemoveExistingProducts"
size() { stat -c %s "$zip_folder/$1"; }
expect "the files" "$(table "$msi" File)" "rdpbatch.exe	Program	rdpbatch.exe	$(size rdpbatch.exe)	$version	2052	512	1
LICENSE.txt	Notices	LICENSE.txt	$(size LICENSE.txt)			512	2
THIRD_PARTY_NOTICES.txt	Notices	THIRD-PARTY-NOTICES.txt	$(size THIRD-PARTY-NOTICES.txt)			512	3"
# Nothing in the package names a user's folder or removes a file it did not install.
mkdir "$work/tables"
msidump -d "$work/tables" "$msi" >/dev/null 2>&1 || fail "msidump cannot read the package"
if grep -il 'AppData\|LocalAppData\|PersonalFolder' "$work/tables"/*.idt; then
  fail "a table names a user's folder"
fi
[ -z "$(table "$msi" RemoveFile)" ] || fail "the package removes files it did not install"
# The cabinet's files are the zip's, byte for byte; the icon is the program's.
mkdir "$work/cabinet"
msiextract -C "$work/cabinet" "$msi" >/dev/null || fail "msiextract cannot unpack the package"
installed_files=$(cd "$work/cabinet" && find . -type f | sort)
# (msiextract leaves out the Program Files folder.)
expect "the installed files" "$installed_files" "./rdpbatch/LICENSE.txt
./rdpbatch/THIRD-PARTY-NOTICES.txt
./rdpbatch/rdpbatch.exe"
for file in rdpbatch.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  cmp -s "$work/cabinet/rdpbatch/$file" "$zip_folder/$file" ||
    fail "the package's $file is not the zip's"
done
msiinfo extract "$msi" Icon.rdpbatch.ico >"$work/icon.ico" && cmp -s "$work/icon.ico" app/win/rdpbatch.ico ||
  fail "the package's icon is not the program's"
[ $status -ne 0 ] || echo "ok: 64-bit, codes, version, components, shortcut, upgrade rows; the zip's files"

# The packages of later versions: the same files, rebuilt under another version.
mkdir "$work/same" "$work/later"
build_msi "$zip_folder" "${version%.*}.$((${version##*.} + 1))" app/win/rdpbatch.ico "$work/same/rdpbatch.msi" ||
  fail "cannot rebuild the package"
IFS=. read -r major minor build _ <<<"$version"
later_version=$major.$minor.$((build + 1)).0
build_msi "$zip_folder" "$later_version" app/win/rdpbatch.ico "$work/later/rdpbatch.msi" ||
  fail "cannot rebuild the package"

echo "--- under Wine, in a new prefix ($(($(date +%s) - started)) s)"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
timeout 300 "$wine" wineboot -i >/dev/null 2>&1
timeout 60 "$wineserver" -w
timeout 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# One server for every step after this.
"$wineserver" -p
timeout 120 "$wine" wineboot >/dev/null 2>&1
drive=$WINEPREFIX/drive_c
program_folder="$drive/Program Files/rdpbatch"
catalogue=$drive/users/$(id -un)/AppData/Roaming/rdpbatch/rdp.dat
windows_path() { echo "Z:${1//\//\\}"; }
# msiexec ARGUMENTS...: its exit code (a shell sees only its lowest 8 bits: 1603 is 67).
msiexec() { timeout 300 "$wine" msiexec "$@" </dev/null >/dev/null 2>&1; }
# The uninstall entries: "code version" per entry named as the program.
uninstall_entries() {
  rm -f "$work/uninstall.reg"
  timeout 60 "$wine" reg export 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    "$(windows_path "$work/uninstall.reg")" /y >/dev/null 2>&1
  /usr/bin/python3 - "$work/uninstall.reg" "$msi_product_name" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-16").read()
for key in re.split(r"\n(?=\[)", text):
    values = dict(re.findall(r'^"([^"]+)"=(.*)$', key, re.M))
    if values.get("DisplayName") == '"%s"' % sys.argv[2]:
        print(re.search(r"\\([^\\\]]+)\]", key).group(1), values.get("DisplayVersion", "").strip('"'))
EOF
}
# uninstall_value CODE NAME: one value of an uninstall entry, as reg query prints it.
uninstall_value() {
  timeout 60 "$wine" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /v "$2" \
    2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = ""; sub(/^ +/, ""); print }'
}
shortcut() { find "$drive" -name "$msi_product_name.lnk" 2>/dev/null; }

echo "(the prefix is ready: $(($(date +%s) - started)) s)"
msiexec /i "$(windows_path "$msi")" /qn || fail "the silent install failed (exit code $?)"
for file in rdpbatch.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  cmp -s "$program_folder/$file" "$zip_folder/$file" || fail "Program Files\\rdpbatch\\$file is not the zip's"
done
[ ! -e "$program_folder/rdp.dat" ] || fail "the package put a catalogue beside the program"
# Wine puts a per-machine shortcut into the user's Start menu (Windows: ProgramData's).
link=$(shortcut)
case $link in
  */Start\ Menu/Programs/"$msi_product_name.lnk") ;;
  *) fail "no Start-menu shortcut named $msi_product_name (found: ${link:-none})" ;;
esac
if [ -n "$link" ]; then
  /usr/bin/python3 - "$link" "$product_code" <<'EOF' || fail "the shortcut does not start the program with its icon"
import sys
data = open(sys.argv[1], "rb").read()
for wanted in ("C:\\Program Files\\rdpbatch\\rdpbatch.exe", sys.argv[2] + "\\rdpbatch.ico"):
    if wanted.encode("utf-16-le") not in data and wanted.encode() not in data:
        sys.exit("the shortcut lacks " + wanted)
EOF
fi
expect "the uninstall entries after the install" "$(uninstall_entries)" "$product_code $version"
for value in "DisplayVersion REG_SZ $version" "Publisher REG_SZ rdpbatch maintainers" \
    "NoModify REG_DWORD 0x1" "NoRepair REG_DWORD 0x1"; do
  read -r name kind data <<<"$value"
  [ "$(uninstall_value "$product_code" "$name")" = "$kind $data" ] ||
    fail "the uninstall entry's $name is not $data: $(uninstall_value "$product_code" "$name")"
done
# Add/Remove Programs shows the product's icon, which Windows Installer keeps in its folder.
# Read through the registry itself: the server writes system.reg only now and then.
timeout 60 "$wine" reg export 'HKLM\Software\Classes\Installer\Products' \
  "$(windows_path "$work/products.reg")" /y >/dev/null 2>&1
iconv -f UTF-16 -t UTF-8 "$work/products.reg" 2>/dev/null | tr -d '\r' |
  grep -qF "\"ProductIcon\"=\"C:\\\\windows\\\\Installer\\\\$product_code\\\\rdpbatch.ico\"" ||
  fail "no product icon registered"
cmp -s "$drive/windows/Installer/$product_code/rdpbatch.ico" app/win/rdpbatch.ico || fail "the product icon is not the program's"
[ $status -ne 0 ] || echo "ok: installed silently: files, shortcut, uninstall entry, icon"

# The installed program, its folder read-only for the run: Wine grants every user every
# folder, and root writes through permission bits, so the folder is made immutable.
if chattr +i "$program_folder" 2>/dev/null; then
  RDPBATCH_PACKAGE_INSTALLED_PROGRAM='C:\Program Files\rdpbatch\rdpbatch.exe' timeout 150 "$wine" "$tests" \
    --gtest_filter='WinPackageInstalled.*' </dev/null >"$work/program.log" 2>&1 || fail "the installed program's test failed"
  chattr -i "$program_folder"
  cat "$work/program.log"
  ! grep -q '^\[  SKIPPED \]' "$work/program.log" || fail "the installed program's test skipped"
else
  echo "SKIP: this file system cannot make a folder immutable; the installed program is not started"
  mkdir -p "$(dirname "$catalogue")"
  printf 'A001|127.0.0.1|3389|Administrator||0\r\n' >"$catalogue"
fi
cp "$catalogue" "$work/catalogue" 2>/dev/null || fail "no catalogue in %APPDATA%\\rdpbatch"

# upgrade PACKAGE VERSION: installed over what is there, it leaves one entry and the catalogue.
upgrade() {
  local code
  code={$(msi_product_code "$2")}
  msiexec /i "$(windows_path "$1")" /qn || fail "the upgrade to $2 failed (exit code $?)"
  expect "the uninstall entries after the upgrade to $2" "$(uninstall_entries)" "$code $2"
  cmp -s "$catalogue" "$work/catalogue" || fail "the upgrade to $2 changed the catalogue"
  [ -n "$(shortcut)" ] || fail "the upgrade to $2 left no shortcut"
  cmp -s "$program_folder/rdpbatch.exe" "$zip_folder/rdpbatch.exe" || fail "the upgrade to $2 left no program"
}
upgrade "$work/same/rdpbatch.msi" "${version%.*}.$((${version##*.} + 1))"
upgrade "$work/later/rdpbatch.msi" "$later_version"
later_code={$(msi_product_code "$later_version")}
msiexec /i "$(windows_path "$msi")" /qn
refused=$?
[ $refused -eq $((1603 % 256)) ] || fail "the downgrade to $version was not refused with 1603 (exit code $refused)"
expect "the uninstall entries after the downgrade" "$(uninstall_entries)" "$later_code $later_version"
[ $status -ne 0 ] || echo "ok: upgrades keep one entry and the catalogue; the downgrade is refused (1603)"

msiexec /x "$later_code" /qn || fail "the uninstall failed (exit code $?)"
[ ! -e "$program_folder" ] || fail "the uninstall left $program_folder: $(ls -A "$program_folder")"
[ -z "$(shortcut)" ] || fail "the uninstall left the shortcut"
expect "the uninstall entries after the uninstall" "$(uninstall_entries)" ""
cmp -s "$catalogue" "$work/catalogue" || fail "the uninstall did not keep the catalogue as it was"
timeout 30 "$wineserver" -k
[ $status -ne 0 ] || echo "ok: the uninstall removes the program and keeps the catalogue"

echo "--- Authenticode signatures with a certificate made here ($(($(date +%s) - started)) s)"
sign=$work/sign
mkdir "$sign"
(
  set -e
  cd "$sign"
  # Valid since 2000: a signature made at the commit's time falls into it.
  at_2000=(faketime -f '2000-01-01 00:00:00')
  for ca in ca other-ca; do
    "${at_2000[@]}" openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem -days 36500 \
      -subj "/CN=rdpbatch test $ca" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  done
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=rdpbatch test signer" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
  "${at_2000[@]}" openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 36500 \
    -extfile signer.ext -out signer.pem 2>/dev/null
  (umask 077 && openssl rand -hex 16 >password)
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
    -passout file:password
  # osslsigncode as the signing code runs it, its command line and environment recorded.
  mkdir bin
  printf '#!/bin/sh\necho "$*" >>%s/command-lines\nenv >>%s/command-lines\nexec %s "$@"\n' \
    "$sign" "$sign" "$(command -v osslsigncode)" >bin/osslsigncode
  chmod +x bin/osslsigncode
) || fail "cannot make the test certificates"
signing_status=$(
  export PATH=$sign/bin:$PATH RDPBATCH_SIGN_PKCS12=$sign/signer.p12 RDPBATCH_SIGN_PASSWORD_FILE=$sign/password
  signing_configured || { echo "signing_configured is false with a PKCS#12 file named"; exit; }
  prepare_signing </dev/null || { echo "prepare_signing failed"; exit; }
  mkdir "$sign/stage"
  cp "$zip_folder"/* "$sign/stage/"
  sign_file "$zip_folder/rdpbatch.exe" "$sign/stage/rdpbatch.exe" || { echo "cannot sign the exe"; exit; }
  build_msi "$sign/stage" "$version" app/win/rdpbatch.ico "$sign/unsigned.msi" || { echo "no package"; exit; }
  sign_file "$sign/unsigned.msi" "$sign/signed.msi" || { echo "cannot sign the package"; exit; }
  # The rebuild: the same package made again, unsigned.
  build_msi "$sign/stage" "$version" app/win/rdpbatch.ico "$sign/rebuilt.msi" || echo "no rebuilt package"
)
[ -z "$signing_status" ] || fail "signing: $signing_status"
if [ -f "$sign/signed.msi" ]; then
  for file in stage/rdpbatch.exe signed.msi; do
    osslsigncode verify -CAfile "$sign/ca.pem" -in "$sign/$file" >"$sign/verify.log" 2>&1 ||
      { cat "$sign/verify.log"; fail "$file does not verify with the CA"; }
    ! osslsigncode verify -CAfile "$sign/other-ca.pem" -in "$sign/$file" >/dev/null 2>&1 ||
      fail "$file verifies with another CA"
    ! osslsigncode verify -in "$sign/$file" >/dev/null 2>&1 || fail "$file verifies without the CA"
  done
  # The signed exe is the unsigned one plus its signature; so is the package.
  extract_signature "$sign/stage/rdpbatch.exe" "$sign/exe.p7" &&
    attach_signature "$zip_folder/rdpbatch.exe" "$sign/exe.p7" "$sign/attached.exe" &&
    cmp "$sign/attached.exe" "$sign/stage/rdpbatch.exe" || fail "the exe's signature moved onto the unsigned exe differs"
  cmp -s "$sign/unsigned.msi" "$sign/rebuilt.msi" || fail "the package rebuilt from the signed exe differs"
  extract_signature "$sign/signed.msi" "$sign/msi.p7" &&
    attach_signature "$sign/rebuilt.msi" "$sign/msi.p7" "$sign/attached.msi" &&
    cmp "$sign/attached.msi" "$sign/signed.msi" || fail "the package's signature moved onto the rebuild differs"
  msiextract -C "$sign/cabinet" "$sign/signed.msi" >/dev/null &&
    cmp -s "$sign/cabinet/rdpbatch/rdpbatch.exe" "$sign/stage/rdpbatch.exe" ||
    fail "the signed package does not hold the signed exe"
  if grep -qF "$(cat "$sign/password")" "$sign/command-lines"; then
    fail "the password reached osslsigncode's command line or environment"
  fi
  [ $status -ne 0 ] || echo "ok: exe and package verify with the CA only; signature moved onto a rebuild gives the signed bytes; no password on a command line"
fi
echo "--- the package's checks took $(($(date +%s) - started)) s"
exit $status
