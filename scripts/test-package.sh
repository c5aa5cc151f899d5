#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Debian package with dpkg-buildpackage (scripts/build-deb.sh), runs lintian
# on it (an error or a warning fails), checks what the package holds and how it was
# built, runs programs from it, then installs and removes it with dpkg in a scratch
# root of its own, which must end empty.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "package: $*" >&2; exit 1; }
for tool in dpkg-buildpackage dh lintian readelf; do
    command -v "$tool" >/dev/null || fail "$tool is missing: scripts/test-deps.sh installs it"
done

scratch_top=$(mktemp -d)
trap 'rm -rf "$scratch_top"' EXIT

# The maintainer setting: substituted into the copy the package is built from, refused
# when it is not a contact; the copy never holds build/ (a developer's build and cache).
VEXA_MAINTAINER="Lab Tools Team <lab-tools@example.org>" \
    scripts/build-deb.sh --tree "$scratch_top/tree"
grep -qx "Maintainer: Lab Tools Team <lab-tools@example.org>" "$scratch_top/tree/debian/control" \
    || fail "VEXA_MAINTAINER did not reach debian/control"
grep -q "^ -- Lab Tools Team <lab-tools@example.org>  " "$scratch_top/tree/debian/changelog" \
    || fail "VEXA_MAINTAINER did not reach debian/changelog"
[ ! -e "$scratch_top/tree/build" ] || fail "the package's copy of the tree holds build/"
for bad in "nobody" "Lab <lab@example.org>, Other <o@example.org>" $'Lab\n <l@example.org>'; do
    if VEXA_MAINTAINER=$bad scripts/build-deb.sh --tree "$scratch_top/bad" 2>/dev/null; then
        fail "VEXA_MAINTAINER '$bad' was taken"
    fi
done

# The copy holds what git tracks: a staged new file and a tracked file's uncommitted
# change, as they are in the working tree, but no untracked file (an example's output),
# and one line names what it left out; without git, the whole tree but build/ and .git.
src=$scratch_top/src
scripts/build-deb.sh --tree "$src"
git -C "$src" init -q
git -C "$src" add -A
git -C "$src" -c user.name=test -c user.email=test@example.org commit -q -m tree
printf 'stray\n' > "$src/digits.al"
mkdir "$src/notes" && printf 'stray\n' > "$src/notes/isup 1.pcapng"
mkdir -p "$src/build" && printf 'built\n' > "$src/build/ignored"
printf 'staged\n' > "$src/staged.txt" && git -C "$src" add staged.txt
printf 'changed\n' >> "$src/LICENSE"
"$src/scripts/build-deb.sh" --tree "$scratch_top/from-git" 2>"$scratch_top/from-git.err"
[ "$(cat "$scratch_top/from-git.err")" = "build-deb: left out 2 untracked files: digits.al, notes/isup 1.pcapng" ] \
    || fail "build-deb did not name what it left out: $(cat "$scratch_top/from-git.err")"
for f in digits.al notes build; do
    [ ! -e "$scratch_top/from-git/$f" ] || fail "the package's copy of the tree holds $f"
done
[ -f "$scratch_top/from-git/staged.txt" ] || fail "the copy lacks a staged new file"
cmp -s "$src/LICENSE" "$scratch_top/from-git/LICENSE" || fail "the copy lacks an uncommitted change"
rm -rf "$src/.git" "$src/build"
"$src/scripts/build-deb.sh" --tree "$scratch_top/no-git" 2>"$scratch_top/no-git.err"
grep -qx "build-deb: not a git working tree: copying the whole tree but build/ and .git" \
    "$scratch_top/no-git.err" || fail "build-deb without git said: $(cat "$scratch_top/no-git.err")"
[ -f "$scratch_top/no-git/digits.al" ] && [ -f "$scratch_top/no-git/debian/control" ] \
    || fail "build-deb without git did not copy the tree"

version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^project(vexa_suite VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project_version" ] \
    || fail "debian/changelog says $version, CMakeLists.txt says $project_version"

scripts/build-deb.sh build/deb >/dev/null
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=build/deb/vexa-tools_${version}_${arch}.deb
dbgsym=build/deb/vexa-tools-dbgsym_${version}_${arch}.deb
changes=build/deb/vexa-tools_${version}_${arch}.changes
[ -f "$deb" ] && [ -f "$dbgsym" ] && [ -f "$changes" ] || fail "dpkg-buildpackage made no $deb"

# lintian as Debian runs it (not pedantic): an error or a warning fails.
status=0
report=$(lintian --fail-on error,warning "$changes" 2>&1) || status=$?
report=$(grep -v "running with root privileges is not recommended" <<<"$report" || true)
[ -z "$report" ] || echo "$report"
[ "$status" -eq 0 ] || fail "lintian reports an error or a warning (above)"
echo "package: lintian reports nothing on $(basename "$changes")"

[ "$(dpkg-deb -f "$deb" Maintainer)" = "Vexa tool suite maintainers <maintainers@vexa-tools.invalid>" ] \
    || fail "the maintainer is not the placeholder of debian/control"
dpkg-deb -f "$deb" Depends | grep -q "libc6 (>= " || fail "no dependency from shlibs"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 5 ] || fail "no extended description"

root=$scratch_top/root
dpkg -x "$deb" "$root"
dbg=$scratch_top/dbgsym
dpkg -x "$dbgsym" "$dbg"

# Only what a user expects of such a package: nothing in anyone's home, nothing in /etc.
extcap_dir=usr/lib/$multiarch/wireshark/extcap
outside=$(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' |
          grep -Ev "^(usr/bin/|$extcap_dir/|usr/share/(man/man1|bash-completion/completions|doc/vexa-tools)/)" || true)
[ -z "$outside" ] || fail "files outside the package's folders: $outside"

status=0
"$root/usr/bin/sigtap" 2>"$root/usage" || status=$?
[ "$status" -eq 255 ] || fail "sigtap without arguments exited with $status, not 255"
git_head=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
head -1 "$root/usage" | grep -q "^sigtap git_head: $git_head build_hostname: " \
    || fail "the usage text does not name the revision $git_head: $(head -1 "$root/usage")"
rm "$root/usage"

# Completion: one file, and a link to it for every program in usr/bin.
completions=$root/usr/share/bash-completion/completions
[ "$(find "$completions" -type f | wc -l)" -eq 1 ] || fail "not exactly one completion file"
completion_file=$(find "$completions" -type f)
for program in "$root"/usr/bin/*; do
    name=$(basename "$program")
    [ -f "$root/usr/share/man/man1/$name.1.gz" ] || fail "no compressed manual page for $name"
    gzip -t "$root/usr/share/man/man1/$name.1.gz" || fail "$name.1.gz is not gzip"
    [ -e "$completions/$name" ] || fail "no completion for $name"
    [ "$(realpath "$completions/$name")" = "$(realpath "$completion_file")" ] \
        || fail "the completion of $name is not the one file"
done

# The extcap program: only in Wireshark's system extcap folder, with its help page.
[ ! -e "$root/usr/bin/vexa-extcap" ] || fail "vexa-extcap is in usr/bin too"
extcap=$root/$extcap_dir/vexa-extcap
[ -x "$extcap" ] || fail "no extcap program in $extcap_dir"
"$extcap" --extcap-interfaces | grep -qx "interface {value=vexa}{display=Vexa unit}" \
    || fail "the extcap program does not list its interface"
help=$root/usr/share/doc/vexa-tools/vexa-extcap.html
grep -q "<html" "$help" && grep -q "extcap-interfaces" "$help" \
    || fail "no HTML help page of the extcap at usr/share/doc/vexa-tools/vexa-extcap.html"

# Every program: stripped, its symbols in the -dbgsym package, built with the hardening
# flags (PIE, full RELRO with immediate binding, stack protector, fortified calls).
fortified=0
for binary in "$root"/usr/bin/* "$extcap"; do
    name=$(basename "$binary")
    sections=$(readelf -S -W "$binary")
    ! grep -q " \.symtab " <<<"$sections" || fail "$name is not stripped"
    ! grep -q " \.debug_info " <<<"$sections" || fail "$name carries debug information"
    build_id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
    [ -n "$build_id" ] || fail "$name has no build id"
    [ -f "$dbg/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] \
        || fail "the -dbgsym package holds no symbols of $name"
    readelf -h "$binary" | grep -q "Type: *DYN" || fail "$name is not position independent"
    readelf -l -W "$binary" | grep -q "GNU_RELRO" || fail "$name has no RELRO"
    readelf -d "$binary" | grep -Eq "\(FLAGS(_1)?\).*\bNOW\b" || fail "$name is not bound now"
    symbols=$(readelf --dyn-syms -W "$binary")
    grep -q "__stack_chk_fail" <<<"$symbols" || fail "$name has no stack protector"
    if grep -Eq "__[a-z]+_chk\b" <<<"$symbols"; then fortified=$((fortified + 1)); fi
done
[ "$fortified" -gt 0 ] || fail "no program calls a fortified function"

# Installed and removed by dpkg itself, in a root of its own.
scratch=$scratch_top/dpkg
mkdir -p "$scratch/admin/updates" "$scratch/admin/info" "$scratch/root"
touch "$scratch/admin/status" "$scratch/admin/available"
in_scratch() {
    dpkg --admindir="$scratch/admin" --instdir="$scratch/root" --force-depends \
        --force-not-root --force-script-chrootless "$@" >/dev/null 2>&1
}
in_scratch -i "$deb" || fail "dpkg could not install the package"
[ -x "$scratch/root/usr/bin/sigtap" ] || fail "dpkg -i installed no sigtap"
[ -x "$scratch/root/$extcap_dir/vexa-extcap" ] || fail "dpkg -i installed no extcap program"
in_scratch -r vexa-tools || fail "dpkg could not remove the package"
[ -z "$(find "$scratch/root" -mindepth 1 -print -quit)" ] || fail "removal left files behind"
echo "package: $(basename "$deb") passes lintian, unpacks, runs, installs and removes cleanly"
