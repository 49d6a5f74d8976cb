#!/usr/bin/env bash
# Fails when a source includes a room its arrows do not reach:
# modules <- engine; ui <- panels <- editor; the engine and modules never include GUI code.
set -u
root=${1:?usage: check_rooms.sh <source root>}
status=0
forbid() { # forbid ROOM PATTERN...
    local room=$1; shift
    local pattern
    pattern=$(printf '|%s/' "$@"); pattern="#include \"(${pattern:1})"
    if grep -rnE "$pattern" "$root/$room" --include='*.h' --include='*.cpp'; then
        echo "^ $room/ must not include: $*"
        status=1
    fi
}
forbid modules engine ui panels editor plugin
forbid engine ui panels editor plugin
forbid ui panels editor plugin
forbid panels editor plugin
exit $status
