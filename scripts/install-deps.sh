#!/usr/bin/env bash
# Installs the Debian packages a build needs (tried on Debian 12 and 13).
# Usage: install-deps.sh run|test|linux-test|desktops|debian-root|release [--list]
#   run: build and run the program; test: also every test; linux-test: only what the Linux
#   edition's build and its own suites need (the test command's stage for the other Debian
#   release installs this in its root); desktops: also the desktop sessions
#   scripts/check-desktops.sh runs the program under (GNOME Shell and KWin, Wayland and X11);
#   debian-root: what scripts/check-debian13.sh needs to build a Debian root; release: what
#   scripts/release.sh needs to build both editions and pack them. --list prints the set's
#   packages, one a line, and installs nothing.
# Runs apt-get only when something is missing, so repeated runs cost nothing.
#
# FreeRDP: where the distribution still offers FreeRDP 2 (Debian 12) the program runs with it
# and the tests also install FreeRDP 3 from the release's backports suite, so that both
# clients are tested; where FreeRDP 2 is gone (Debian 13) FreeRDP 3 is used.
set -euo pipefail
cd "$(dirname "$0")/.."

run_packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  libsodium-dev libsecret-1-dev libssl-dev libx11-dev libxcb-randr0-dev
  fonts-wqy-microhei
)
test_packages=(
  libgtest-dev libgmock-dev googletest
  # The window tests deliver drag and drop events through Qt's window-system interface; the
  # program itself uses no private Qt header.
  qt6-base-private-dev
  xvfb x11-utils xdotool imagemagick locales
  openbox
  # The loopback server's certificate fingerprint is read with openssl's own command; a signed
  # connection profile is checked with the independent checker tests/rdpsigning/verify.py
  # (Python over openssl's command).
  openssl python3
  gnome-keyring dbus-daemon dbus-bin libsecret-tools
  # The windows walked as a screen reader walks them: the accessibility bus and its registry,
  # and a client of it.
  at-spi2-core python3-pyatspi
  # Two copies saving on a FAT file system (a USB stick's) made in an image file, mounted by
  # the kernel through a loop device or, where the kernel has no FAT driver, through FUSE.
  dosfstools fusefat
)
# The rest of the test command: the fuzz targets (clang with its sanitizer runtimes) and the
# Windows edition (cross-built, run under Wine).
other_test_packages=(
  clang libclang-rt-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
)
# GNOME Shell and KWin, each as a Wayland compositor with XWayland and as an X11 window
# manager, with what drives them headless: input (GNOME's remote-desktop interface through
# python3-dbus and pipewire, KWin's fake-input protocol through a small helper built with gcc
# against libwayland), screenshots (gnome-screenshot, spectacle) and Qt's Wayland plugin.
desktop_packages=(
  gnome-shell mutter xwayland qt6-wayland pipewire gnome-screenshot python3-dbus dbus-x11
  kwin-wayland kwin-x11 kwin-style-breeze breeze-cursor-theme kde-spectacle qtwayland5
  plasma-wayland-protocols libwayland-dev gcc libc6-dev x11-xserver-utils
)
debian_root_packages=(debootstrap)
release_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 python3 unzip
  # The Debian package: built with debhelper, then checked (lintian, appstreamcli,
  # desktop-file-validate).
  build-essential debhelper lintian appstream desktop-file-utils
  # The Windows Installer package: written by wixl, its texts and summary set with msibuild
  # (msitools), both under faketime for fixed times; Authenticode signatures by osslsigncode
  # (openssl reads the certificates a signature carries).
  wixl msitools faketime osslsigncode openssl
)
freerdp2_run_packages=(freerdp2-x11)
freerdp2_test_packages=(freerdp2-shadow-x11)
freerdp3_run_packages=(freerdp3-x11)
freerdp3_test_packages=(freerdp3-shadow-x11)

linux_only=no
case "${1:-}" in
  run | test | debian-root | release) set_name=$1 ;;
  desktops) set_name=test ;;
  linux-test) set_name=test linux_only=yes ;;
  *) echo "usage: $0 run|test|linux-test|desktops|debian-root|release [--list]" >&2; exit 2 ;;
esac
list_only=no
case "${2:-}" in
  "") ;;
  --list) list_only=yes ;;
  *) echo "usage: $0 run|test|linux-test|desktops|debian-root|release [--list]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

lists_updated=no
update_lists() {
  if [ "$lists_updated" = no ]; then
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    lists_updated=yes
  fi
}

# True when the configured suites carry the package (reading the package lists, fetching
# them first when there are none yet, as in a freshly built root).
offered() {
  if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
    update_lists
  fi
  apt-cache show --no-all-versions "$1" >/dev/null 2>&1
}

# Adds "<codename>-backports" on the mirror the machine's own sources use for its release, in
# whatever form those are written (apt reports the address, so no host name is written here).
add_backports_suite() {
  local suite=$1 codename=${1%-backports} mirror
  if apt-get indextargets --no-release-info "Release: $suite" | grep -q '^Repo-URI:'; then
    return 0
  fi
  mirror=$(apt-get indextargets --no-release-info "Release: $codename" 'Component: main' |
    sed -n 's/^Repo-URI: //p' | head -1)
  if [ -z "$mirror" ]; then
    echo "No apt source for $codename main found; cannot add $suite" >&2
    return 1
  fi
  echo "Adding the $suite suite from $mirror"
  {
    echo "Types: deb"
    echo "URIs: $mirror"
    echo "Suites: $suite"
    echo "Components: main"
    if [ -f /usr/share/keyrings/debian-archive-keyring.gpg ]; then
      echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    fi
  } | $sudo tee "/etc/apt/sources.list.d/$suite.sources" >/dev/null
  lists_updated=no
}

wanted=()
backports_wanted=()
if [ "$set_name" = debian-root ]; then
  wanted=("${debian_root_packages[@]}")
elif [ "$set_name" = release ]; then
  wanted=("${run_packages[@]}" "${release_packages[@]}")
# Which FreeRDP: what is installed decides without asking apt, so repeated runs stay cheap.
elif installed freerdp2-x11 || { ! installed freerdp3-x11 && offered freerdp2-x11; }; then
  wanted=("${run_packages[@]}" "${freerdp2_run_packages[@]}")
  if [ "$set_name" = test ]; then
    wanted+=("${test_packages[@]}" "${freerdp2_test_packages[@]}")
    backports_wanted=("${freerdp3_run_packages[@]}" "${freerdp3_test_packages[@]}")
  fi
else
  wanted=("${run_packages[@]}" "${freerdp3_run_packages[@]}")
  [ "$set_name" = run ] || wanted+=("${test_packages[@]}" "${freerdp3_test_packages[@]}")
fi

# The test command also fuzzes, builds the Windows edition and the archives and unpacks them.
if [ "$set_name" = test ] && [ "$linux_only" = no ]; then
  wanted+=("${other_test_packages[@]}" "${release_packages[@]}")
fi
[ "${1:-}" != desktops ] || wanted+=("${desktop_packages[@]}")

if [ "$list_only" = yes ]; then
  printf '%s\n' "${wanted[@]}" "${backports_wanted[@]}"
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
backports_missing=()
for package in "${backports_wanted[@]}"; do
  installed "$package" || backports_missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  update_lists
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi
if ((${#backports_missing[@]})); then
  # apt keeps a backports suite at low priority: only what is named with -t comes from it.
  . /etc/os-release
  backports="${VERSION_CODENAME}-backports"
  add_backports_suite "$backports"
  echo "Installing from $backports: ${backports_missing[*]}"
  update_lists
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends -t "$backports" "${backports_missing[@]}"
fi

# The legacy code page tests run the core under a GBK locale, and under the UTF-8 locales
# whose language names the legacy code page a file without a mark is tried in.
if [ "$set_name" = test ]; then
  for wanted in zh_CN:GBK:gbk zh_CN:UTF-8:utf8 zh_TW:UTF-8:utf8 ja_JP:UTF-8:utf8 ru_RU:UTF-8:utf8 \
      de_DE:UTF-8:utf8; do
    IFS=: read -r language charmap suffix <<<"$wanted"
    if ! locale -a 2>/dev/null | grep -qix "$language.$suffix"; then
      echo "Generating the $language.$charmap locale"
      $sudo localedef -i "$language" -f "$charmap" "$language.$charmap"
    fi
  done
fi
