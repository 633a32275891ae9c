#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs it, and keeps its process id and exit
# status for the test.
"$QV_EXECUTAVEL" "$@" &
filho=$!
echo "$filho" > "$QV_STATUS.pid"
trap 'kill "$filho" 2>/dev/null' TERM INT HUP
wait "$filho"
status=$?
echo "$status" > "$QV_STATUS.tmp" && mv "$QV_STATUS.tmp" "$QV_STATUS"
exit "$status"
