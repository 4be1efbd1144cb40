#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the Linux edition's unit,
# window and end-to-end tests, the sanitizer and fuzzing runs, and the Windows edition's
# tests under Wine.
# RDPBATCH_STAGES (e.g. "10-linux 20-sanitize-fuzz") runs only the stages named there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

status=0
for stage in scripts/test-stages/*.sh; do
  name=${stage##*/}
  if [ -n "${RDPBATCH_STAGES:-}" ] && [[ " $RDPBATCH_STAGES " != *" ${name%.sh} "* ]] &&
    [[ " $RDPBATCH_STAGES " != *" $name "* ]]; then
    echo "=== $name skipped (not in RDPBATCH_STAGES)"
    continue
  fi
  echo "=== $name"
  if ! bash "$stage"; then
    echo "=== $name FAILED"
    status=1
  fi
done
exit $status
