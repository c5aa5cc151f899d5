#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# windows_dlls_only.sh DIR...: checks that every .exe in the folders is static, needing
# no DLL beyond Windows' own (what objdump lists as its imports).
set -eu
objdump=${VEXA_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
windows_own=" kernel32.dll msvcrt.dll ws2_32.dll advapi32.dll user32.dll "
status=0
count=0
for dir in "$@"; do
    for exe in "$dir"/*.exe; do
        [ -e "$exe" ] || continue
        count=$((count + 1))
        dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
        [ -n "$dlls" ] || { echo "$exe: objdump lists no imports"; status=1; }
        for dll in $dlls; do
            case "$windows_own" in
            *" $dll "*) ;;
            *) echo "$exe needs $dll, which Windows does not have"; status=1 ;;
            esac
        done
    done
done
if [ "$count" -eq 0 ]; then
    echo "no .exe in $*: build the mingw preset first"
    exit 1
fi
[ "$status" -eq 0 ] && echo "$count programs need no DLL beyond Windows' own"
exit "$status"
