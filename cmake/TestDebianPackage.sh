#!/usr/bin/env bash
# Makes the Debian package with CPack, has lintian judge it, unpacks it into a
# scratch root with dpkg -x and runs the programs from there on a real folder:
# pack, list and verify, extract (also with meldix-unpack, and in DOSBox with
# each DOS stub), unwrap and wrap again, once with each stub the build made.
# Without the programs it needs it skips: it says why as gtest does and
# exits with SKIP_CODE.
# Usage: TestDebianPackage.sh BUILD_DIR SOURCE_DIR STUBS SKIP_CODE, where STUBS
# are the stubs the build made: 8086,386, 386, or none for the placeholders of
# a build without the DOS programs.
set -euo pipefail
build=$1
source=$2
stubs=${3//,/ }
[ "$stubs" = none ] && stubs=
needed=(lintian dpkg-parsechangelog)
[ -n "$stubs" ] && needed+=(dosbox)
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
for tool in meldix meldix-pack meldix-sfx meldix-list meldix-unpack meldix-dosbox; do
  [ -x "$bin/$tool" ] || fail "$tool is not in usr/bin"
  [ -s "$root/usr/share/man/man1/$tool.1.gz" ] || fail "the manual page of $tool is missing"
  gzip -dc "$root/usr/share/man/man1/$tool.1.gz" | cmp -s - "$source/man/$tool.1" || fail "the manual page of $tool differs from man/$tool.1"
done
for tool in meldix meldix-pack meldix-sfx meldix-list meldix-unpack meldix-dosbox; do
  "$bin/$tool" --version | head -1 | grep -qx "$tool (MELDIX) $version" || fail "$tool --version"
done
for tool in meldix meldix-pack meldix-sfx meldix-list meldix-unpack; do
  readelf -S -W "$bin/$tool" | grep -qE ' \.(debug_[a-z]+|symtab) ' && fail "$tool keeps symbols or debug information"
done
doc=$root/usr/share/doc/meldix
grep -qF "Copyright (c) 2026 the MELDIX team" "$doc/copyright" || fail "usr/share/doc/meldix/copyright names no copyright"
tail -n +"$(grep -n '^MIT License' "$doc/copyright" | cut -d: -f1)" "$doc/copyright" | cmp -s - "$source/LICENSE" ||
  fail "usr/share/doc/meldix/copyright does not end with LICENSE"
[ "$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
  fail "the changelog's last entry is not version $version"
# The stubs as installed: each the build made, nothing else.
for cpu in $stubs; do
  file=$([ "$cpu" = 8086 ] && echo MELDIX86.EXE || echo MELDIX.EXE)
  cmp -s "$root/usr/share/meldix/$file" "$build/$file" || fail "usr/share/meldix/$file is not the built stub"
done
installed=$(cd "$root/usr/share" && { [ ! -d meldix ] || find meldix -type f; } | sort | tr '\n' ' ')
expected=$(for cpu in $stubs; do [ "$cpu" = 8086 ] && echo meldix/MELDIX86.EXE || echo meldix/MELDIX.EXE; done | sort | tr '\n' ' ')
[ "$installed" = "$expected" ] || fail "usr/share/meldix holds '$installed', not '$expected'"

mkdir "$work/in"
printf 'packed by the installed tools\r\n' >"$work/in/README.TXT"
head -c 70000 "$source/README.md" >"$work/in/NOTES.TXT"
# With each stub the build made, and with the default (the placeholders of a
# build without the DOS programs are the default's).
for cpu in ${stubs:-default}; do
  option=$([ "$cpu" = default ] || echo "--cpu=$cpu")
  kit=$work/$cpu
  mkdir "$kit" "$kit/out" "$kit/again"
  # shellcheck disable=SC2086
  "$bin/meldix-pack" -q $option "$kit/KIT.EXE" "$work/in" || fail "meldix-pack $option"
  "$bin/meldix-list" --verify "$kit/KIT.EXE" >"$kit/list.txt" || fail "meldix-list --verify: $(cat "$kit/list.txt")"
  [ "$cpu" = default ] || grep -q "^  stub          intact: this build's $cpu stub" "$kit/list.txt" ||
    fail "meldix-list does not name the $cpu stub: $(cat "$kit/list.txt")"
  (cd "$kit/out" && "$bin/meldix" ../KIT.EXE >/dev/null) || fail "meldix could not extract the $cpu file"
  cmp -s "$kit/out/README.TXT" "$work/in/README.TXT" && cmp -s "$kit/out/NOTES.TXT" "$work/in/NOTES.TXT" ||
    fail "the files extracted from the $cpu file differ"
  "$bin/meldix-unpack" -q -d "$kit/unpacked/a/b" "$kit/KIT.EXE" || fail "meldix-unpack could not extract the $cpu file"
  cmp -s "$kit/unpacked/a/b/README.TXT" "$work/in/README.TXT" && cmp -s "$kit/unpacked/a/b/NOTES.TXT" "$work/in/NOTES.TXT" ||
    fail "the files meldix-unpack extracted from the $cpu file differ"
  "$bin/meldix-unpack" -p "$kit/KIT.EXE" notes.txt | cmp -s - "$work/in/NOTES.TXT" || fail "meldix-unpack -p"
  "$bin/meldix-unpack" -t -q "$kit/KIT.EXE" || fail "meldix-unpack -t"
  if [ "$cpu" != default ]; then
    mkdir "$kit/dos"
    cp "$kit/KIT.EXE" "$kit/dos/KIT.EXE"
    "$bin/meldix-dosbox" "$kit/dos/KIT.EXE" >"$kit/dosbox.txt" 2>&1 || fail "meldix-dosbox: $(cat "$kit/dosbox.txt")"
    grep -q "meldix-dosbox: exit code 0" "$kit/dosbox.txt" || fail "meldix-dosbox: $(cat "$kit/dosbox.txt")"
    cmp -s "$kit/dos/README.TXT" "$work/in/README.TXT" && cmp -s "$kit/dos/NOTES.TXT" "$work/in/NOTES.TXT" ||
      fail "the files extracted in DOSBox from the $cpu file differ"
  fi
  "$bin/meldix-list" --extract-archive "$kit/KIT.EXE" "$kit/kit.arc" || fail "meldix-list --extract-archive"
  # shellcheck disable=SC2086
  "$bin/meldix-sfx" $option "$kit/again/KIT.EXE" "$kit/kit.arc" || fail "meldix-sfx $option"
  cmp -s "$kit/again/KIT.EXE" "$kit/KIT.EXE" || fail "wrapping the archive again with the $cpu stub gave other bytes"
done
echo "TestDebianPackage: $(basename "$deb") installs and runs"
