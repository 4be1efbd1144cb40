#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the Linux edition's unit,
# window and end-to-end tests, the sanitizer and fuzzing runs, and the Windows edition's
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

status=0
for stage in scripts/test-stages/*.sh; do
  echo "=== ${stage##*/}"
  if ! bash "$stage"; then
    echo "=== ${stage##*/} FAILED"
    status=1
  fi
done
exit $status
