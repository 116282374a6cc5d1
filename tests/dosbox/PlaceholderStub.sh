#!/usr/bin/env bash
# The placeholder stubs of a build without the DOS programs, one for each
# processor, run in DOSBox by meldix-dosbox: one line that says what it is,
# and exit code 1. Without dosbox it skips: it says why as gtest does and
# exits with SKIP_CODE.
# Usage: PlaceholderStub.sh MELDIX_PLACEHOLDER_STUB MELDIX_DOSBOX SKIP_CODE
set -euo pipefail
if ! command -v dosbox >/dev/null; then
  printf '%s: Skipped\ndosbox is not installed\n' "$0"
  exit "$3"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/meldix-placeholder-XXXXXX")
trap 'rm -rf "$work"' EXIT
expected=$(printf 'This file holds the MELDIX placeholder stub, not the DOS program.\r\n.')
for cpu in 8086 386; do
  "$1" "$cpu" "$work/PLACEHLD.EXE" "$work/PLACEHLD.selfname"
  code=0
  MELDIX_DOSBOX_SECONDS=30 "$2" "$work/PLACEHLD.EXE" >"$work/out.txt" 2>"$work/err.txt" || code=$?
  if [ "$code" != 1 ] || [ "$(cat "$work/out.txt"; echo .)" != "$expected" ]; then
    echo "PlaceholderStub: the $cpu placeholder: exit code $code, output:" >&2
    od -c "$work/out.txt" >&2
    cat "$work/err.txt" >&2
    exit 1
  fi
done
echo "PlaceholderStub: each says what it is and exits with code 1"
