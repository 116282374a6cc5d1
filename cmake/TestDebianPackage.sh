#!/usr/bin/env bash
# Makes the Debian package with CPack, unpacks it into a scratch root with
# dpkg -x and runs the programs from there on a real folder: pack, list and
# verify, extract, unwrap and wrap again.
# Usage: TestDebianPackage.sh BUILD_DIR SOURCE_DIR WITH_DOS_STUB(0|1)
set -euo pipefail
build=$1
source=$2
withDosStub=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/meldix-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "TestDebianPackage: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/package/*.deb)
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "expected one .deb, found: $deb"
dpkg-deb --field "$deb" Package | grep -qx meldix || fail "the package is not called meldix"
dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "the package does not depend on libc6"

root=$work/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
for tool in meldix meldix-pack meldix-sfx meldix-list; do
  [ -x "$bin/$tool" ] || fail "$tool is not in usr/bin"
  [ -s "$root/usr/share/man/man1/$tool.1.gz" ] || fail "the manual page of $tool is missing"
  gzip -dc "$root/usr/share/man/man1/$tool.1.gz" | cmp -s - "$source/man/$tool.1" || fail "the manual page of $tool differs from man/$tool.1"
done
for tool in meldix-pack meldix-sfx meldix-list; do
  "$bin/$tool" --version | head -1 | grep -qx "$tool (MELDIX) [0-9.]*" || fail "$tool --version"
done
if [ "$withDosStub" = 1 ]; then
  cmp -s "$root/usr/share/meldix/MELDIX.EXE" "$build/MELDIX.EXE" || fail "usr/share/meldix/MELDIX.EXE is not the built stub"
fi

mkdir "$work/in" "$work/out" "$work/again"
printf 'packed by the installed tools\r\n' >"$work/in/README.TXT"
head -c 70000 "$source/README.md" >"$work/in/NOTES.TXT"
"$bin/meldix-pack" -q "$work/KIT.EXE" "$work/in" || fail "meldix-pack"
"$bin/meldix-list" --verify "$work/KIT.EXE" >"$work/list.txt" || fail "meldix-list --verify: $(cat "$work/list.txt")"
(cd "$work/out" && "$bin/meldix" ../KIT.EXE >/dev/null) || fail "meldix could not extract"
cmp -s "$work/out/README.TXT" "$work/in/README.TXT" && cmp -s "$work/out/NOTES.TXT" "$work/in/NOTES.TXT" || fail "the extracted files differ"
"$bin/meldix-list" --extract-archive "$work/KIT.EXE" "$work/kit.arc" || fail "meldix-list --extract-archive"
"$bin/meldix-sfx" "$work/again/KIT.EXE" "$work/kit.arc" || fail "meldix-sfx"
cmp -s "$work/again/KIT.EXE" "$work/KIT.EXE" || fail "wrapping the archive again gave other bytes"
echo "TestDebianPackage: $(basename "$deb") installs and runs"
