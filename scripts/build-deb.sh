#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# build-deb.sh [OUTDIR]: builds the Debian package with dpkg-buildpackage from a clean
# copy of the tree and puts the .deb files, .buildinfo and .changes into OUTDIR (default
# build/deb). The copy holds the files git tracks (staged new ones too), as they are in
# the working tree; an untracked file (an example's capture, a note) stays out, and one
# line on standard error names what was left out. Without git (a tarball of the tree)
# it is the whole tree but build/ and .git, and a line says so. Never build/ or anything
# else a developer's own build left there.
# build-deb.sh --tree DIR: only makes that copy, as the package build would see it, in DIR.
#
# VEXA_MAINTAINER="Name <address>" sets the package's maintainer in debian/control and
# debian/changelog; by default it is the placeholder those files hold.
set -euo pipefail
tree_only=
if [ "${1:-}" = --tree ]; then
    tree_only=$(realpath -m "${2:?"build-deb: --tree needs a folder"}")
    out=
else
    out=$(realpath -m "${1:-$(dirname "$0")/../build/deb}")
fi
cd "$(dirname "$0")/.."
placeholder="Vexa tool suite maintainers <maintainers@vexa-tools.invalid>"
maintainer=${VEXA_MAINTAINER:-$placeholder}
if [[ $maintainer == *[[:cntrl:]]* ]] || ! [[ $maintainer =~ ^[^\<\>@]+\ \<[^\<\>@[:space:]]+@[^\<\>@[:space:]]+\>$ ]]; then
    echo "build-deb: VEXA_MAINTAINER must read 'Name <address>', not: $maintainer" >&2
    exit 1
fi

version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=${tree_only:-$work/vexa-tools-$version}
mkdir -p "$tree"
if command -v git >/dev/null && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    # A tracked file deleted in the working tree is not copied (it is gone).
    git ls-files -z --cached |
        (while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
        tar --null --no-recursion -T - -cf - | tar -xf - -C "$tree"
    untracked=()
    while IFS= read -r -d '' f; do untracked+=("$f"); done \
        < <(git ls-files -z --others --exclude-standard)
    if [ ${#untracked[@]} -gt 0 ]; then
        [ ${#untracked[@]} -eq 1 ] && what="file" || what="files"
        list=$(printf '%s, ' "${untracked[@]}")
        echo "build-deb: left out ${#untracked[@]} untracked $what: ${list%, }" >&2
    fi
    git_head=$(git rev-parse --short HEAD)
else
    echo "build-deb: not a git working tree: copying the whole tree but build/ and .git" >&2
    tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$tree"
    git_head=${VEXA_GIT_HEAD:-unknown}
fi

# The maintainer: replaced as plain text (no pattern), only where the placeholder stands.
VEXA_FROM=$placeholder VEXA_TO=$maintainer python3 - "$tree/debian/control" \
    "$tree/debian/changelog" <<'EOF'
import os, sys
for path in sys.argv[1:]:
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace(os.environ["VEXA_FROM"], os.environ["VEXA_TO"]))
EOF
[ -n "$tree_only" ] && exit 0

(cd "$tree" && VEXA_GIT_HEAD=$git_head dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
    tail -40 "$work/build.log" >&2
    echo "build-deb: dpkg-buildpackage failed (the last lines of its log above)" >&2
    exit 1
}
mkdir -p "$out"
rm -f "$out"/vexa-tools*_"$version"_*
for f in "$work"/vexa-tools*_"$version"_*; do
    # The .changes lists the other files by name; they stay beside it.
    cp "$f" "$out/"
done
ls "$out"/vexa-tools*_"$version"_*.deb
