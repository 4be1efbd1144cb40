#!/usr/bin/env bash
# Installs the Debian 12 packages a build needs. Usage: install-deps.sh run|test
# Runs apt-get only when something is missing, so repeated runs cost nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

run_packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  libsodium-dev libsecret-1-dev libssl-dev libx11-dev
  freerdp2-x11
  fonts-wqy-microhei
)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb x11-utils xdotool imagemagick openssl locales
  freerdp2-shadow-x11
  gnome-keyring dbus-daemon dbus-bin libsecret-tools
  clang libclang-rt-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The legacy code page tests run the core under a GBK locale.
if [ "${1:-}" = test ] && ! locale -a 2>/dev/null | grep -qix 'zh_CN.gbk'; then
  echo "Generating the zh_CN.GBK locale"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo localedef -i zh_CN -f GBK zh_CN.GBK
fi
