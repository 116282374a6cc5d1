#!/usr/bin/env bash
# Makes the Debian package with CPack, has lintian judge it, unpacks it into a
# scratch root with dpkg -x and runs the programs from there on a real folder:
# pack, list and verify, extract (also in DOSBox, with the DOS stub), unwrap
# and wrap again.
# Without the programs it needs it skips: it says why as gtest does and
# exits with SKIP_CODE.
# Usage: TestDebianPackage.sh BUILD_DIR SOURCE_DIR WITH_DOS_STUB(0|1) SKIP_CODE
set -euo pipefail
build=$1
source=$2
withDosStub=$3
needed=(lintian dpkg-parsechangelog)
[ "$withDosStub" = 1 ] && needed+=(dosbox)
missing=()
for program in "${needed[@]}"; do command -v "$program" >/dev/null || missing+=("$program"); done
if [ ${#missing[@]} -gt 0 ]; then
  printf '%s: Skipped\nnot installed: %s\n' "$0" "${missing[*]}"
  exit "$4"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/meldix-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "TestDebianPackage: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/package/*.deb)
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "expected one .deb, found: $deb"
dpkg-deb --field "$deb" Package | grep -qx meldix || fail "the package is not called meldix"
dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "the package does not depend on libc6"
version=$(dpkg-deb --field "$deb" Version)

# No error and no warning but the one the README explains: build/meldix is no
# position-independent executable, so that its self-test sees in memory the
# bytes the seal step saw in the file.
lintian --fail-on error,warning --suppress-tags hardening-no-pie "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian found errors or warnings"; }

root=$work/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
for tool in meldix meldix-pack meldix-sfx meldix-list meldix-dosbox; do
  [ -x "$bin/$tool" ] || fail "$tool is not in usr/bin"
  [ -s "$root/usr/share/man/man1/$tool.1.gz" ] || fail "the manual page of $tool is missing"
  gzip -dc "$root/usr/share/man/man1/$tool.1.gz" | cmp -s - "$source/man/$tool.1" || fail "the manual page of $tool differs from man/$tool.1"
done
for tool in meldix meldix-pack meldix-sfx meldix-list meldix-dosbox; do
  "$bin/$tool" --version | head -1 | grep -qx "$tool (MELDIX) $version" || fail "$tool --version"
done
for tool in meldix meldix-pack meldix-sfx meldix-list; do
  readelf -S -W "$bin/$tool" | grep -qE ' \.(debug_[a-z]+|symtab) ' && fail "$tool keeps symbols or debug information"
done
doc=$root/usr/share/doc/meldix
grep -qF "Copyright (c) 2026 the MELDIX team" "$doc/copyright" || fail "usr/share/doc/meldix/copyright names no copyright"
tail -n +"$(grep -n '^MIT License' "$doc/copyright" | cut -d: -f1)" "$doc/copyright" | cmp -s - "$source/LICENSE" ||
  fail "usr/share/doc/meldix/copyright does not end with LICENSE"
[ "$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
  fail "the changelog's last entry is not version $version"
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
if [ "$withDosStub" = 1 ]; then
  mkdir "$work/dos"
  cp "$work/KIT.EXE" "$work/dos/KIT.EXE"
  "$bin/meldix-dosbox" "$work/dos/KIT.EXE" >"$work/dosbox.txt" 2>&1 || fail "meldix-dosbox: $(cat "$work/dosbox.txt")"
  grep -q "meldix-dosbox: exit code 0" "$work/dosbox.txt" || fail "meldix-dosbox: $(cat "$work/dosbox.txt")"
  cmp -s "$work/dos/README.TXT" "$work/in/README.TXT" && cmp -s "$work/dos/NOTES.TXT" "$work/in/NOTES.TXT" ||
    fail "the files extracted in DOSBox differ"
fi
"$bin/meldix-list" --extract-archive "$work/KIT.EXE" "$work/kit.arc" || fail "meldix-list --extract-archive"
"$bin/meldix-sfx" "$work/again/KIT.EXE" "$work/kit.arc" || fail "meldix-sfx"
cmp -s "$work/again/KIT.EXE" "$work/KIT.EXE" || fail "wrapping the archive again gave other bytes"
echo "TestDebianPackage: $(basename "$deb") installs and runs"
