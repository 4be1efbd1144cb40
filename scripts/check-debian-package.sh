#!/usr/bin/env bash
# Installs the Debian package into a fresh root of Debian 12 (bookworm) and of Debian 13
# (trixie) exactly as a user would (apt install ./rdpbatch_<version>_amd64.deb, nothing else
# added) and uses it there as an ordinary user, under an Xvfb of this machine: the first Add,
# a restart that shows the host (tests/app/first_add_test.sh), the catalogue in the user's
# data folder and nothing beside /usr/bin/rdpbatch, desktop-file-validate on the installed
# desktop entry, and apt remove, after which the user's catalogue is still there. A picture of
# the installed program's window is kept for each root. Prints what passed and how long each
# part took.
#
# Usage: scripts/check-debian-package.sh [--package FILE] [RELEASE...]
#   RELEASE: bookworm, trixie (default: both); --package: that file in place of dist/'s
#
# Needs root (debootstrap, chroot, mounts; the mounts live in a mount namespace of their own
# and end with it) and the test command's Xvfb, xdotool and ImageMagick on this machine.
# Builds dist/ with scripts/release.sh first when it holds no package. Under
# build/debian-package/<release>/: base/ the bootstrapped root (made once, kept), root/ the
# root of this run (made anew from base/ every time), install.log, screenshot.png. The mirror
# is the one the machine's own apt sources use. Not part of the test command: it takes long.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD
package=""
if [ "${1:-}" = --package ]; then
  package=$(realpath "${2:?--package needs a file}")
  shift 2
fi
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)

if [ "$(id -u)" -ne 0 ]; then
  echo "$0 needs root: it runs debootstrap, chroot and mount" >&2
  exit 2
fi
if [ -z "${RDPBATCH_CHECK_NAMESPACE:-}" ]; then
  export RDPBATCH_CHECK_NAMESPACE=1
  exec unshare --mount --propagation private -- "$0" ${package:+--package "$package"} "$@"
fi

scripts/install-deps.sh debian-root
for tool in Xvfb xdotool import desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh test" >&2; exit 2; }
done

version=$(sed -n 's/^project(rdpbatch VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
deb=${package:-$source_tree/dist/rdpbatch_${version}_amd64.deb}
[ -e "$deb" ] || scripts/release.sh
[ -e "$deb" ] || { echo "scripts/release.sh made no $deb" >&2; exit 1; }

repository() {
  apt-get indextargets --no-release-info "Release: $1" 'Component: main' | sed -n 's/^Repo-URI: //p' | head -1
}
. /etc/os-release
mirror=$(repository "$VERSION_CODENAME")
security=$(repository "$VERSION_CODENAME-security")
[ -n "$mirror" ] || { echo "No Debian mirror found in this machine's apt sources" >&2; exit 1; }

mkdir -p /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix
results=()
status=0

# check_release RELEASE: the whole check in one fresh root of RELEASE.
check_release() {
  local release=$1 work=$source_tree/build/debian-package/$1 started base root
  base=$work/base
  root=$work/root
  started=$(date +%s)
  mkdir -p "$work"
  if [ ! -e "$base/.complete" ]; then
    echo "--- bootstrapping $release from $mirror into $base"
    rm -rf "$base" "$base.partial"
    debootstrap --variant=minbase "$release" "$base.partial" "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -20 "$work/debootstrap.log"; return 1; }
    touch "$base.partial/.complete"
    mv "$base.partial" "$base"
  fi
  echo "--- a new $release root from $base"
  rm -rf "$root"
  cp -a "$base" "$root"
  rm -f "$root/etc/apt/sources.list"
  {
    local signed_by=""
    [ ! -f "$root/usr/share/keyrings/debian-archive-keyring.gpg" ] ||
      signed_by="Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n%s\n' \
      "$mirror" "$release" "$release" "$signed_by"
    if [ -n "$security" ]; then
      printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n%s\n' \
        "$security" "$release" "$signed_by"
    fi
  } >"$root/etc/apt/sources.list.d/debian.sources"
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "$1"
  }

  local before after installed_at used_before used_after
  cp "$deb" "$root/root/"
  before=$(in_root 'dpkg-query -W -f="\${binary:Package}\n" | wc -l')
  used_before=$(du -smx "$root" | cut -f1)
  echo "--- apt install ./$(basename "$deb") in $release"
  if ! in_root "apt-get update -qq && cd /root && apt-get install -y -q ./$(basename "$deb")" >"$work/install.log" 2>&1; then
    tail -20 "$work/install.log"
    results+=("$release: FAILED: apt install (see $work/install.log)")
    return 1
  fi
  after=$(in_root 'dpkg-query -W -f="\${binary:Package}\n" | wc -l')
  used_after=$(du -smx "$root" | cut -f1)
  installed_at=$(date +%s)
  echo "root: Debian $(cat "$root/etc/debian_version"); packages: $before before, $after after" \
    "(+$((used_after - used_before)) MB); Qt $(in_root "dpkg-query -W -f='\${Version}' 'libqt6core6*'" | head -c 40);" \
    "client: $(in_root "dpkg -l 'freerdp*-x11' | awk '/^ii/ { print \$2, \$3 }'")"
  local missing
  missing=$(in_root 'ldd /usr/bin/rdpbatch | grep "not found" || true')
  [ -z "$missing" ] || { results+=("$release: FAILED: libraries missing: $missing"); return 1; }

  # An ordinary user with a login's runtime folder, as logind would make it.
  in_root 'useradd --create-home --shell /bin/bash user && install -d -m 0700 -o user -g user /run/user/$(id -u user)'
  local uid
  uid=$(in_root 'id -u user')
  cat >"$work/as-user" <<EOF
#!/bin/sh
# The installed program started in the $release root as the user "user", on this machine's
# X display; each exec keeps the process id, which the test finds the window by.
exec chroot "$root" /usr/bin/setpriv --reuid=user --regid=user --init-groups \\
  /usr/bin/env -i DISPLAY="\$DISPLAY" HOME=/home/user USER=user LOGNAME=user LANG=C.UTF-8 \\
  XDG_RUNTIME_DIR=/run/user/$uid PATH=/usr/bin:/bin /usr/bin/rdpbatch
EOF
  chmod +x "$work/as-user"
  local fault=""
  rm -f "$work/screenshot.png"
  echo "--- as an ordinary user: the first Add and a restart"
  RDPBATCH_SCREENSHOT=$work/screenshot.png timeout 180 bash tests/app/first_add_test.sh \
    "$work/as-user" --catalogue "$root/home/user/.local/share/rdpbatch/rdp.dat" || fault="the first Add and restart failed"
  [ ! -e "$root/usr/bin/rdp.dat" ] || fault="${fault:+$fault; }an rdp.dat appeared in /usr/bin"
  [ "$(stat -c %a "$root/home/user/.local/share/rdpbatch" 2>/dev/null)" = 700 ] ||
    fault="${fault:+$fault; }the user's data folder is not 0700"
  [ -z "$(ls -A "$root/run/user/$uid/rdpbatch" 2>/dev/null)" ] ||
    fault="${fault:+$fault; }the runtime folder holds files"
  echo "--- desktop-file-validate on the installed entry"
  desktop-file-validate "$root/usr/share/applications/rdpbatch.desktop" ||
    fault="${fault:+$fault; }desktop-file-validate"
  grep -qx 'Exec=rdpbatch' "$root/usr/share/applications/rdpbatch.desktop" || fault="${fault:+$fault; }Exec"
  echo "--- apt remove rdpbatch"
  in_root 'apt-get remove -y -q rdpbatch' >>"$work/install.log" 2>&1 || fault="${fault:+$fault; }apt remove failed"
  [ ! -e "$root/usr/bin/rdpbatch" ] || fault="${fault:+$fault; }/usr/bin/rdpbatch still there after apt remove"
  grep -q 'A001|127.0.0.1|' "$root/home/user/.local/share/rdpbatch/rdp.dat" 2>/dev/null ||
    fault="${fault:+$fault; }the user's catalogue is gone after apt remove"
  local took="$((installed_at - started)) s to the installed package, $(($(date +%s) - started)) s in all"
  if [ -z "$fault" ]; then
    results+=("$release: passed ($took); screenshot $work/screenshot.png")
  else
    results+=("$release: FAILED: $fault ($took)")
    return 1
  fi
}

started=$(date +%s)
for release in "${releases[@]}"; do
  if ! check_release "$release"; then
    status=1
  fi
  umount -R "$source_tree/build/debian-package/$release/root" 2>/dev/null || true
done
echo
echo "=== the Debian package in fresh roots: summary"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
printf '%s\n' "${results[@]}"
echo "time: $(($(date +%s) - started)) s"
exit $status
