#!/usr/bin/env bash
# The signed profiles of the Windows edition checked by the independent checker: runs the
# signing suite under Wine, which leaves the profiles it signed in a folder of this script's,
# then verify.py (tests/rdpsigning/) checks each against the test certificate.
# Usage: signing_test.sh WINE win_signing_tests.exe VECTOR_FOLDER
set -euo pipefail
wine=$1
tests=$2
vector=$3

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
RDPBATCH_SIGNED_OUT="Z:$(printf '%s' "$out" | tr / '\\')" "$wine" "$tests"

checked=0
for profile in "$out"/*.rdp; do
  [ -e "$profile" ] || break
  # A profile the checker refuses ends the script here, with its reason.
  result=$(python3 "$vector/verify.py" "$profile" "$vector/test-signer.crt") || {
    echo "$(basename "$profile"): $result" >&2
    exit 1
  }
  echo "$(basename "$profile"): $result"
  checked=$((checked + 1))
done
# The vector's profile and the two connects'.
if [ "$checked" -ne 3 ]; then
  echo "expected 3 signed profiles, found $checked" >&2
  exit 1
fi
