#!/usr/bin/env bash
# Builds the archives a user downloads into dist/:
#   rdpbatch-<version>-windows-x86_64.zip        rdpbatch.exe (Release, stripped), 使用说明.txt,
#                                                LICENSE.txt, THIRD-PARTY-NOTICES.txt
#   rdpbatch-<version>-windows-x86_64.debug.zip  rdpbatch.exe.debug, the exe's debug data
#   rdpbatch-<version>-linux-x86_64.tar.gz       rdpbatch, its desktop entry and icons, README,
#                                                LICENSE, THIRD-PARTY-NOTICES
#   rdpbatch-<version>-x64.msi                   the Windows Installer package (per machine,
#                                                x64) of the zip's files, for administrators
#                                                who deploy software (resources/release/windows/
#                                                installer.sh, rdpbatch.wxs)
#   rdpbatch_<version>_amd64.deb                 the Debian package (debian/), built with
#                                                dpkg-buildpackage -b; one for Debian 12 and 13
#   SHA256SUMS
#   BUILDINFO                                    the commit, its time and the versions of the
#                                                packages the build used, to build the same
#                                                bytes again later
# each archive holding one folder rdpbatch-<version>/. The version is the project's version in
# CMakeLists.txt, and debian/changelog's top entry must carry the same.
#
# Signing: when the environment names a certificate (RDPBATCH_SIGN_PKCS12 or
# RDPBATCH_SIGN_PKCS11_MODULE and the rest; see resources/release/windows/installer.sh),
# rdpbatch.exe is Authenticode-signed before it goes into the zip and the MSI, and then the
# MSI itself; the password is asked for or read once at the start. Without them nothing is
# signed. The signatures alone are kept in build/release-signatures.
#
# What is built is the last commit (git archive HEAD), never the working tree: an edit not
# yet committed is not in the release, and the release's time is that commit's.
#
# The archives are reproducible: the same source gives the same bytes, wherever it lies and
# whenever it is built. Every time in them is the last commit's time (or SOURCE_DATE_EPOCH
# when it is given); owners, modes and the order of files are fixed, and the programs carry
# no path of the machine they were built on.
#
# Usage: scripts/release.sh [--verify]
#   --verify  also builds everything a second time, from another copy of the commit in
#             another folder, later, under another time zone and umask, and compares the
#             archives; prints both SHA-256 sums of each and fails when they differ. A signed
#             release's second build is not signed again: the first build's signatures are
#             moved onto its files, so the same bytes also show that the signed files are
#             the unsigned build plus a signature.
#
# Build folders: build/release-source (the commit's files), build/release-linux,
# build/release-windows and build/release-debian, made anew every time and never with a
# compiler cache (it could hide a build that is not reproducible). Run as root or a user with
# sudo on Debian 12, so that the Linux binary runs on Debian 12 and 13.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD

verify=no
case "${1:-}" in
  "") ;;
  --verify) verify=yes ;;
  *) echo "usage: $0 [--verify]" >&2; exit 2 ;;
esac

scripts/install-deps.sh release

version=$(git show HEAD:CMakeLists.txt 2>/dev/null | sed -n 's/^project(rdpbatch VERSION \([0-9.]*\) .*/\1/p')
if [ -z "$version" ]; then
  echo "No project(rdpbatch VERSION ...) line in CMakeLists.txt" >&2
  exit 1
fi
commit=$(git rev-parse --verify -q HEAD) || {
  echo "Not a git checkout with a commit: a release is built from the last commit" >&2
  exit 1
}
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "Note: the working tree has changes that are not committed; they are not in the release."
fi
if [ "$(git show HEAD:debian/changelog | dpkg-parsechangelog -l - -S Version)" != "$version" ]; then
  echo "debian/changelog's top entry is not version $version (CMakeLists.txt): add an entry" >&2
  exit 1
fi
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}
# The time also goes into the exe's header (objcopy takes it from SOURCE_DATE_EPOCH) and into
# the Linux program's resources (Qt's rcc).
export SOURCE_DATE_EPOCH QT_RCC_SOURCE_DATE_OVERRIDE=$SOURCE_DATE_EPOCH
# Names sort and texts read the same way on every machine. No compiler cache, also none that
# stands in for the compiler on PATH.
export LC_ALL=C.UTF-8 CCACHE_DISABLE=1
folder=rdpbatch-$version
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

# export_commit FOLDER: the last commit's files, and nothing else, in FOLDER (made anew).
export_commit() {
  rm -rf "$1"
  mkdir -p "$1"
  git archive --format=tar "$commit" | tar -xf - -C "$1"
}

# configure_and_build SOURCE BUILD [CMAKE ARGUMENTS...]: the program only, no tests.
configure_and_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DRDPBATCH_TESTS=OFF -DRDPBATCH_GUI=ON -DRDPBATCH_BENCH=OFF \
    -DRDPBATCH_FUZZ=OFF -DRDPBATCH_SANITIZE=OFF -DRDPBATCH_REPRODUCIBLE=ON \
    -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= "$@" >/dev/null
  cmake --build "$build" --target rdpbatch -j "$jobs"
}

# normalize FOLDER: the times and modes every archive gives its files.
normalize() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  [ ! -e "$1/rdpbatch" ] || chmod 0755 "$1/rdpbatch"
  [ ! -e "$1/rdpbatch.exe" ] || chmod 0755 "$1/rdpbatch.exe"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# make_zip STAGE ARCHIVE: a zip of STAGE's folder, entries in name order with the times and
# modes they have, no extra fields (they would carry owners and access times), and names in
# UTF-8 marked as such, as Windows' Explorer reads them (Info-ZIP's zip 3.0 leaves the mark
# out). Debian's own Python, whose zlib gives the same bytes for the same input.
make_zip() {
  local stage=$1 archive=$2
  rm -f "$archive"
  (cd "$stage" && find "$folder" -print | sort | /usr/bin/python3 -c '
import os, sys, time, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for name in sys.stdin.read().splitlines():
        status = os.stat(name)
        folder = os.path.isdir(name)
        entry = zipfile.ZipInfo(name + "/" if folder else name, time.gmtime(status.st_mtime)[:6])
        entry.create_system = 3  # Unix: the mode below is a Unix mode
        entry.external_attr = (status.st_mode & 0xFFFF) << 16 | (0x10 if folder else 0)
        if folder:
            archive.writestr(entry, b"")
        else:
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(name, "rb") as file:
                archive.writestr(entry, file.read(), compresslevel=9)
' "$archive")
}

# windows_text SOURCE TARGET: a text file as Windows' editors expect it (CR LF; UTF-8 with a
# byte-order mark where it is not plain ASCII).
windows_text() {
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$1"; then printf '\xef\xbb\xbf'; fi >"$2"
  sed 's/$/\r/' "$1" >>"$2"
}

# build_debian_package SOURCE BUILD DIST: the Debian package, built the Debian way in a copy
# of SOURCE under BUILD, into DIST. Its time is SOURCE_DATE_EPOCH, which dpkg passes on.
build_debian_package() {
  local source=$1 build=$2 dist=$3
  rm -rf "$build"
  mkdir -p "$build/$folder"
  tar -C "$source" --exclude=./build --exclude=./dist -cf - . | tar -xf - -C "$build/$folder"
  (cd "$build/$folder" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc) \
    >"$build/dpkg-buildpackage.log" 2>&1 || {
    tail -40 "$build/dpkg-buildpackage.log" >&2
    echo "dpkg-buildpackage failed; its output is in $build/dpkg-buildpackage.log" >&2
    return 1
  }
  cp "$build"/rdpbatch_*.deb "$dist/"
}

# build_release SOURCE BUILD DIST: builds both editions from SOURCE in BUILD-linux and
# BUILD-windows and the Debian package in BUILD-debian, and writes the archives and
# SHA256SUMS into DIST.
build_release() {
  local source=$1 build=$2 dist=$3 stage
  local windows_build=$build-windows linux_build=$build-linux debian_build=$build-debian

  # Always from scratch: what an earlier build left (an exe linked, resources compiled
  # under an earlier commit's time) would not be built again.
  rm -rf "$windows_build" "$linux_build" "$debian_build"
  echo "--- the Windows edition ($windows_build)"
  # RelWithDebInfo: optimised like Release; the build moves the debug data out of the exe.
  configure_and_build "$source" "$windows_build" \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  echo "--- the Linux edition ($linux_build)"
  configure_and_build "$source" "$linux_build" -DCMAKE_BUILD_TYPE=Release

  rm -rf "$dist"
  mkdir -p "$dist"
  stage=$(mktemp -d "$build-stage.XXXXXX")

  mkdir -p "$stage/windows/$folder" "$stage/windows-debug/$folder"
  case $signatures in
    sign)
      sign_file "$windows_build/app/win/rdpbatch.exe" "$stage/windows/$folder/rdpbatch.exe"
      extract_signature "$stage/windows/$folder/rdpbatch.exe" "$signature_folder/rdpbatch.exe.p7" ;;
    attach)
      attach_signature "$windows_build/app/win/rdpbatch.exe" "$signature_folder/rdpbatch.exe.p7" \
        "$stage/windows/$folder/rdpbatch.exe" ;;
    *) cp "$windows_build/app/win/rdpbatch.exe" "$stage/windows/$folder/" ;;
  esac
  windows_text "$source/resources/release/windows/使用说明.txt" "$stage/windows/$folder/使用说明.txt"
  windows_text "$source/LICENSE" "$stage/windows/$folder/LICENSE.txt"
  windows_text "$source/resources/release/windows/THIRD-PARTY-NOTICES.txt" \
    "$stage/windows/$folder/THIRD-PARTY-NOTICES.txt"
  cp "$windows_build/app/win/rdpbatch.exe.debug" "$stage/windows-debug/$folder/"

  local linux=$stage/linux/$folder size
  mkdir -p "$linux"
  strip --strip-all -o "$linux/rdpbatch" "$linux_build/app/qt/rdpbatch"
  cp "$source/resources/rdpbatch.desktop" "$source/LICENSE" "$linux/"
  cp "$source/resources/release/linux/README" "$source/resources/release/linux/THIRD-PARTY-NOTICES" "$linux/"
  for size in 16 24 32 48 128 256; do
    mkdir -p "$linux/icons/hicolor/${size}x$size/apps"
    cp "$source/resources/icons/rdpbatch-$size.png" "$linux/icons/hicolor/${size}x$size/apps/rdpbatch.png"
  done
  mkdir -p "$linux/icons/hicolor/scalable/apps"
  cp "$source/resources/icons/rdpbatch.svg" "$linux/icons/hicolor/scalable/apps/"

  local part
  for part in windows windows-debug linux; do normalize "$stage/$part/$folder"; done
  make_zip "$stage/windows" "$dist/$folder-windows-x86_64.zip"
  make_zip "$stage/windows-debug" "$dist/$folder-windows-x86_64.debug.zip"
  echo "--- the Windows Installer package"
  local msi=$dist/$folder-x64.msi
  build_msi "$stage/windows/$folder" "$version" "$source/app/win/rdpbatch.ico" "$msi"
  case $signatures in
    sign)
      sign_file "$msi" "$msi.signed"
      mv "$msi.signed" "$msi"
      extract_signature "$msi" "$signature_folder/$folder-x64.msi.p7" ;;
    attach)
      attach_signature "$msi" "$signature_folder/$folder-x64.msi.p7" "$msi.signed"
      mv "$msi.signed" "$msi" ;;
  esac
  tar -C "$stage/linux" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$folder" | gzip -9 -n >"$dist/$folder-linux-x86_64.tar.gz"
  rm -rf "$stage"
  echo "--- the Debian package ($debian_build)"
  build_debian_package "$source" "$debian_build" "$dist"
  (cd "$dist" && sha256sum -- *.zip *.msi *.tar.gz *.deb >SHA256SUMS)
}

# write_buildinfo FILE: what the release was built from and with.
write_buildinfo() {
  local package packages=() binary
  mapfile -t packages < <(scripts/install-deps.sh release --list)
  # The compilers and tools the names above stand for (g++ is the default version's g++-12).
  for binary in c++ cc x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix ld strip \
      x86_64-w64-mingw32-ld dpkg-buildpackage dh; do
    binary=$(command -v "$binary") && binary=$(readlink -f "$binary") &&
      packages+=("$(dpkg-query -S "$binary" 2>/dev/null | cut -d: -f1 | head -1)") || true
  done
  packages+=(libc6-dev "libstdc++-$(c++ -dumpversion)-dev" qt6-base-dev-tools)
  # What wixl and msibuild write the MSI and its cabinet with.
  packages+=(libmsi0 libgcab-1.0-0 libfaketime)
  {
    echo "Source: rdpbatch $version"
    echo "Commit: $commit"
    echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
    echo "System: $(. /etc/os-release && echo "$PRETTY_NAME") $(dpkg --print-architecture)"
    if [ "$signatures" = sign ]; then
      echo "Signed: rdpbatch.exe and the MSI (Authenticode; the signatures alone are in" \
        "build/release-signatures, and attach-signature puts them onto an unsigned build)"
    fi
    echo "Build-Packages:"
    printf '%s\n' "${packages[@]}" | grep . | sort -u |
      xargs dpkg-query -W -f=' ${binary:Package} (= ${Version})\n'
  } >"$1"
}

started=$(date +%s)
echo "--- the commit $commit, as $source_tree/build/release-source"
export_commit "$source_tree/build/release-source"
# The installer package and the signatures, as the commit has them.
. "$source_tree/build/release-source/resources/release/windows/installer.sh"
signatures=none
signature_folder=$source_tree/build/release-signatures
if signing_configured; then
  prepare_signing
  signatures=sign
  rm -rf "$signature_folder"
  mkdir -p "$signature_folder"
  echo "--- signing with $(signing_description)"
fi
build_release "$source_tree/build/release-source" "$source_tree/build/release" "$source_tree/dist"
write_buildinfo dist/BUILDINFO
echo "--- dist/ (built in $(( $(date +%s) - started )) s)"
(cd dist && ls -l -- * && cat SHA256SUMS BUILDINFO)
[ "$verify" = yes ] || exit 0

# The second build: the commit exported again into another folder, built later, under
# another time zone and a umask that hides files from others.
work=$(mktemp -d "${TMPDIR:-/tmp}/rdpbatch-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy=$work/second-source-tree
(umask 077 && export_commit "$copy")
echo "--- the second build, from $copy"
(
  umask 077
  # UTC+5:45 (Nepal), written as a POSIX rule so that it holds without the tz database.
  export TZ=NPT-5:45
  . "$copy/resources/release/windows/installer.sh"
  [ "$signatures" != sign ] || signatures=attach
  build_release "$copy" "$copy/build/release" "$copy/dist"
)

echo "--- the two builds' SHA-256 sums"
status=0
for archive in dist/*.zip dist/*.msi dist/*.tar.gz dist/*.deb; do
  name=${archive#dist/}
  first=$(sha256sum "$archive" | cut -d' ' -f1)
  second=$(sha256sum "$copy/dist/$name" 2>/dev/null | cut -d' ' -f1 || true)
  echo "$name"
  echo "  $first  $source_tree/dist"
  echo "  ${second:-missing}  $copy/dist"
  if [ "$first" != "$second" ]; then
    echo "  DIFFERENT" >&2
    status=1
  fi
done
if [ $status -ne 0 ]; then
  trap - EXIT
  echo "The archives differ: the second build is kept in $work for a comparison" >&2
  exit 1
fi
echo "--- the archives are the same: reproducible (release and check took $(( $(date +%s) - started )) s)"
