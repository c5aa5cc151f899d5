#!/usr/bin/env bash
# Builds the Debian package from the release build, unpacks it into a scratch root
# and runs programs from there: the package holds the programs, their manual pages,
# the bash completion and the extcap program in Wireshark's extcap folder. Then it
# installs and removes it with dpkg in a scratch root of its own, which must end empty.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release
(cd build/release && rm -f vexa-tools_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/release/vexa-tools_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

fail() { echo "package: $*" >&2; exit 1; }

status=0
"$root/usr/bin/sigtap" 2>"$root/usage" || status=$?
[ "$status" -eq 255 ] || fail "sigtap without arguments exited with $status, not 255"
head -1 "$root/usage" | grep -q "^sigtap git_head: " || fail "no sigtap usage text"

for program in "$root"/usr/bin/*; do
    name=$(basename "$program")
    [ -f "$root/usr/share/man/man1/$name.1" ] || fail "no manual page for $name"
    [ -f "$root/usr/share/bash-completion/completions/$name" ] || fail "no completion for $name"
done

extcap=$(ls "$root"/usr/lib/*/wireshark/extcap/vexa-extcap) || fail "no extcap program"
"$extcap" --extcap-interfaces | grep -qx "interface {value=vexa}{display=Vexa unit}" \
    || fail "the extcap program does not list its interface"
scratch=$root/scratch
mkdir -p "$scratch/admin/updates" "$scratch/admin/info" "$scratch/root"
touch "$scratch/admin/status" "$scratch/admin/available"
in_scratch() {
    dpkg --admindir="$scratch/admin" --instdir="$scratch/root" --force-depends \
        --force-not-root --force-script-chrootless "$@" >/dev/null 2>&1
}
in_scratch -i "$deb" || fail "dpkg could not install the package"
[ -x "$scratch/root/usr/bin/sigtap" ] || fail "dpkg -i installed no sigtap"
in_scratch -r vexa-tools || fail "dpkg could not remove the package"
[ -z "$(find "$scratch/root" -mindepth 1 -print -quit)" ] || fail "removal left files behind"
echo "package: $(basename "$deb") unpacks, runs, installs and removes cleanly"
