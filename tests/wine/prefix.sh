#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# prefix.sh start|stop: the Wine pass's private Wine prefix, $WINEPREFIX.
# start makes a fresh prefix and leaves its wineserver running persistently (-p), so
# that the programs the tests start do not each pay Wine's start-up; stop ends that
# server and removes the prefix. The server and Wine's own background processes get
# none of CTest's output pipes (CTest would wait for them to close), only a log file.
set -eu
log="$WINEPREFIX.log"
case "$1" in
start)
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    if ! { "$VEXA_WINESERVER" -p && "$VEXA_WINE_LOADER" wineboot --init; } \
            </dev/null >"$log" 2>&1; then
        cat "$log"
        echo "prefix.sh: Wine could not set up $WINEPREFIX" >&2
        exit 1
    fi
    echo "Wine prefix $WINEPREFIX ready, its wineserver kept running"
    ;;
stop)
    "$VEXA_WINESERVER" -k </dev/null >>"$log" 2>&1 || true
    rm -rf "$WINEPREFIX" "$log"
    ;;
*)
    echo "usage: prefix.sh start|stop" >&2
    exit 2
    ;;
esac
