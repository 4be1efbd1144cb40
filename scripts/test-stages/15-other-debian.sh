#!/usr/bin/env bash
# The Linux edition on the other Debian release the README's commands are for: on Debian 12 it
# is built and tested in a Debian 13 (trixie) root, on Debian 13 in a Debian 12 (bookworm)
# root, so that a change which builds only with one release's compiler or Qt fails here. In
# the root the project's own install-deps.sh installs what the Linux build and its suites need
# (its linux-test set: no fuzzing, Windows or release tools); every warning is
# an error there, and the build fails on any deprecation warning that is not a compiler's
# (CMake's). The quick suites run there: the end-to-end and hardening suites (a real RDP
# server, real kills, full disks) take long and run in stage 10 on this machine's release.
#
# The root's base is bootstrapped once into build/debian<N>/ and kept, as is the root the
# runs use (scripts/debian-root.sh; scripts/check-debian13.sh uses the same Debian 13 root for
# its longer checks). Needs root, or sudo. Bounded: bootstrapping 20 minutes, the run in the
# root RDPBATCH_OTHER_DEBIAN_MINUTES (default 60). Prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/../.."
export RDPBATCH_STAGE_STARTED=${RDPBATCH_STAGE_STARTED:-$(date +%s)}
stage=scripts/test-stages/15-other-debian.sh

. /etc/os-release
case "${ID:-}:${VERSION_ID:-}" in
  debian:12) number=13 ;;
  debian:13) number=12 ;;
  *)
    echo "skipped: this machine is not Debian 12 or 13 (${PRETTY_NAME:-unknown})"
    exit 0
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=RDPBATCH_STAGE_STARTED,RDPBATCH_OTHER_DEBIAN_MINUTES -- bash "$stage"
fi
. scripts/debian-root.sh
debian_root_namespace "$stage"

release=$(debian_release_name "$number")
report() {
  local status=$?
  debian_root_stop
  echo "--- 15-other-debian: Debian $number ($release) root, $(($(date +%s) - RDPBATCH_STAGE_STARTED)) s"
  exit $status
}
trap report EXIT
scripts/install-deps.sh debian-root
debian_root_make "$release" "$PWD/build/debian$number"
debian_root_mount "$debian_root"
debian_root_copy_tree

echo "--- in the Debian $number root ($(cat "$debian_root/etc/debian_version")): install-deps.sh," \
  "the build of build/test, its quick suites"
root_timeout=${RDPBATCH_OTHER_DEBIAN_MINUTES:-60}m
set +e
in_root '
  set -euo pipefail
  cd /root/rdpbatch
  scripts/install-deps.sh linux-test
  echo "gcc $(gcc -dumpfullversion), Qt $(dpkg-query -W -f="\${Version}" qt6-base-dev)"
  mkdir -p build/test
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDPBATCH_WERROR=ON 2>&1 >/dev/null |
    tee build/test/configure-output.log
  cmake --build build/test -j "$(nproc)" 2>&1 | tee build/test/build-output.log
  if grep -i "deprecat" build/test/configure-output.log build/test/build-output.log; then
    echo "deprecation warnings in the build (above)" >&2
    exit 1
  fi
  ctest --test-dir build/test --output-on-failure --timeout 300 -j 2 -LE "^(e2e|hardening)$"
'
status=$?
set -e
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  echo "the run in the Debian $number root did not end within $root_timeout" >&2
fi
exit $status
