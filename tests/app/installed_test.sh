#!/usr/bin/env bash
# The program installed where it cannot write, as an ordinary user meets it, driven by clicks
# under Xvfb (first_add_test.sh): the first Add saves into the user's own catalogue, a restart
# shows the host, and nothing is written beside the program.
#   - a read-only bind mount of the program's folder (root writes anywhere else), with a list
#     prepared there, which becomes the user's first catalogue byte for byte;
#   - a real other user (nobody) and a folder only root may write, as /usr/bin is.
# Usage: installed_test.sh PATH_TO_RDPBATCH. Needs root (a mount namespace, another user).
set -u
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root for a read-only bind mount and another user"
  exit 0
fi
if [ -z "${RDPBATCH_INSTALLED_NAMESPACE:-}" ]; then
  # The mount lives in a namespace of this test's own and ends with it.
  export RDPBATCH_INSTALLED_NAMESPACE=1
  unshare --mount --propagation private true 2>/dev/null || { echo "SKIP: no mount namespace"; exit 0; }
  exec unshare --mount --propagation private -- bash "$0" "$@"
fi
work=$(mktemp -d)
chmod 0755 "$work"
trap 'umount "$work/readonly" 2>/dev/null; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

echo "--- a read-only folder with a list prepared beside the program"
mkdir "$work/readonly" "$work/user"
cp "$program" "$work/readonly/rdpbatch"
printf '\xef\xbb\xbfB002|192.0.2.2|3389|Administrator||0\r\n' >"$work/readonly/rdp.dat"
cp "$work/readonly/rdp.dat" "$work/prepared"
mount --bind "$work/readonly" "$work/readonly" && mount -o remount,bind,ro "$work/readonly" ||
  { echo "SKIP: no read-only bind mount"; exit 0; }
data=$work/user/data/rdpbatch
XDG_DATA_HOME=$work/user/data XDG_RUNTIME_DIR=$work/user/runtime timeout 120 \
  bash "$here/first_add_test.sh" "$work/readonly/rdpbatch" --catalogue "$data/rdp.dat" || status=1
# The prepared host first (its password protected at the save), then the one added.
[ "$(cut -d'|' -f1 "$data/rdp.dat" 2>/dev/null | tr -d '\r' | tr '\n' ' ')" = $'\xef\xbb\xbfB002 A001 ' ] ||
  fail "the user's catalogue does not hold the prepared list and the added host: $(cat -v "$data/rdp.dat")"
cmp -s "$work/prepared" "$work/readonly/rdp.dat" || fail "the prepared list changed"
[ "$(stat -c %a "$data" 2>/dev/null)" = 700 ] || fail "$data is not 0700"
[ "$(stat -c %a "$data/rdp.dat" 2>/dev/null)" = 600 ] || fail "$data/rdp.dat is not 0600"
[ "$(ls -A "$work/readonly" | tr '\n' ' ')" = "rdp.dat rdpbatch " ] || fail "the program's folder holds $(ls -A "$work/readonly")"

echo "--- another user (nobody), the program in a folder only root may write"
nobody=$(id -u nobody 2>/dev/null || echo 65534)
mkdir "$work/programs" "$work/home"
cp "$program" "$work/programs/rdpbatch"
chown "$nobody:$(id -g "$nobody" 2>/dev/null || echo 65534)" "$work/home"
cat >"$work/as-nobody" <<SCRIPT
#!/bin/sh
exec setpriv --reuid=$nobody --regid=$(id -g "$nobody" 2>/dev/null || echo 65534) --clear-groups \\
  env -i DISPLAY="\$DISPLAY" HOME="$work/home" LC_ALL=C.UTF-8 PATH=/usr/bin:/bin \\
  ASAN_OPTIONS="\${ASAN_OPTIONS:-}" "$work/programs/rdpbatch"
SCRIPT
chmod 0755 "$work/as-nobody"
catalogue=$work/home/.local/share/rdpbatch/rdp.dat
timeout 120 bash "$here/first_add_test.sh" "$work/as-nobody" --catalogue "$catalogue" || status=1
[ "$(stat -c %u "$catalogue" 2>/dev/null)" = "$nobody" ] || fail "$catalogue is not the user's"
[ "$(ls -A "$work/programs")" = rdpbatch ] || fail "the program's folder holds $(ls -A "$work/programs")"

[ $status -ne 0 ] || echo "ok: an installed program keeps each user's catalogue in the user's data folder"
exit $status
