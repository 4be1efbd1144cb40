# A Debian root of another release, for building and testing there; sourced (not run) by
# scripts/check-debian13.sh and the test command's stage 15-other-debian. Needs root
# (debootstrap, chroot, mount) and a mount namespace of its own (debian_root_namespace), so
# that no mount outlives the script, however it ends.
#
# Under the work folder: base/ the root as debootstrap made it (made once, kept), root/ the
# root the runs use (a copy of base/, kept between runs, so packages installed there and the
# source copy's build folders stay), debootstrap.log. The mirror is the one the machine's own
# apt sources use.
#
#   debian_root_namespace "$0" "$@"     run the script again in a new mount namespace
#   debian_root_make RELEASE WORK [ROOT [fresh]]
#                                       bootstrap WORK/base once; WORK/ROOT (default root) from
#                                       it when it is missing or "fresh" is given; sets
#                                       debian_root
#   debian_root_mount ROOT              the kernel's file systems and fresh temporary ones
#   debian_root_copy_tree               the source tree as it is now to /root/rdpbatch there
#   in_root COMMAND                     bash -c COMMAND in the root, with a clean environment
#                                       and the variables of the array root_env added; ended
#                                       after root_timeout (timeout's form, e.g. 60m) when set
#   debian_root_stop                    ends what still runs in the root (for an EXIT trap)

# Debian's release numbers and the code names debootstrap takes.
debian_release_name() {
  case "$1" in
    12) echo bookworm ;;
    13) echo trixie ;;
    *) return 1 ;;
  esac
}

debian_root_namespace() {
  local script=$1
  shift
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script needs root: it runs debootstrap, chroot and mount" >&2
    exit 2
  fi
  if [ -z "${RDPBATCH_CHECK_NAMESPACE:-}" ]; then
    export RDPBATCH_CHECK_NAMESPACE=1
    exec unshare --mount --propagation private -- bash "$script" "$@"
  fi
}

# The address of the machine's apt source for SUITE's main component, or nothing.
debian_repository() {
  apt-get indextargets --no-release-info "Release: $1" 'Component: main' |
    sed -n 's/^Repo-URI: //p' | head -1
}

debian_root_make() {
  local release=$1 work=$2 fresh=${4:-} base mirror security host_codename
  base=$work/base
  # Canonical, as the kernel reports a process's root (debian_root_stop compares with it).
  debian_root=$(realpath -m "$work/${3:-root}")
  mkdir -p "$work"
  # One run at a time uses a root: the lock goes when the script ends.
  exec 8>"$work/lock"
  if ! flock -n 8; then
    echo "Another run is using $work" >&2
    return 1
  fi
  host_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror=$(debian_repository "$host_codename")
  security=$(debian_repository "$host_codename-security")
  if [ -z "$mirror" ]; then
    echo "No Debian mirror found in this machine's apt sources" >&2
    return 1
  fi
  if [ ! -e "$base/.complete" ]; then
    echo "--- bootstrapping Debian $release from $mirror into $base"
    rm -rf "$base" "$base.partial"
    # Bounded: a mirror that stops answering must not hold the run for ever.
    if ! timeout 20m debootstrap --variant=minbase "$release" "$base.partial" "$mirror" \
        >"$work/debootstrap.log" 2>&1; then
      tail -20 "$work/debootstrap.log"
      echo "debootstrap failed; its output: $work/debootstrap.log" >&2
      return 1
    fi
    rm -f "$base.partial/etc/apt/sources.list"
    {
      local signed_by=""
      [ ! -f "$base.partial/usr/share/keyrings/debian-archive-keyring.gpg" ] ||
        signed_by="Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
      printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n%s\n' \
        "$mirror" "$release" "$release" "$signed_by"
      if [ -n "$security" ]; then
        printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n%s\n' \
          "$security" "$release" "$signed_by"
      fi
    } >"$base.partial/etc/apt/sources.list.d/debian.sources"
    touch "$base.partial/.complete"
    mv "$base.partial" "$base"
  fi
  if [ "$fresh" = fresh ] || [ ! -e "$debian_root/.complete" ]; then
    echo "--- a new root from $base"
    rm -rf "$debian_root"
    cp -a "$base" "$debian_root"
    # A root that can be made again from base/ at any time needs no sync after each file dpkg
    # writes.
    echo force-unsafe-io >"$debian_root/etc/dpkg/dpkg.cfg.d/unsafe-io"
  fi
}

# The root is a mount point of its own ("/" is one on a real machine; tests that mount a
# private file system rely on it), with the kernel's file systems and fresh temporary ones.
debian_root_mount() {
  local root=$1
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# The source tree as it is now (tracked and new files, no build folders); the copy's own
# build folders stay, so a rerun builds only what changed. A file whose content changed since
# the last run gets the time of this run (its time in the tree may be older than the objects
# built from the copy before); an unchanged one keeps the time it had in the copy.
debian_root_copy_tree() {
  local copy=$debian_root/root/rdpbatch staging=$debian_root/root/rdpbatch.new
  rm -rf "$staging"
  mkdir -p "$copy" "$staging"
  git ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$staging"
  (
    cd "$staging"
    find . -type f -print0 | while IFS= read -r -d '' file; do
      if cmp -s "$file" "$copy/$file"; then
        touch -r "$copy/$file" "$file"
      else
        touch "$file"
      fi
    done
  )
  find "$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
  tar -C "$staging" -cf - . | tar -xf - -C "$copy"
  rm -rf "$staging"
}

root_env=()
root_timeout=""
in_root() {
  ${root_timeout:+timeout --kill-after=30s "$root_timeout"} chroot "$debian_root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${root_env[@]}" \
    bash -c "$1" 8>&-
}

# A daemon a test started (a keyring, a message bus) would keep the namespace, its mounts and
# the root's files busy after the run: whatever runs with the root as its "/" is ended.
debian_root_stop() {
  local process pids=()
  [ -n "${debian_root:-}" ] || return 0
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" != "$debian_root" ] || pids+=("${process#/proc/}")
  done
  [ ${#pids[@]} -eq 0 ] || kill -KILL "${pids[@]}" 2>/dev/null || true
}
