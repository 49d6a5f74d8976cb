#!/usr/bin/env bash
# Fails when a source includes a room its arrows do not reach:
# modules <- engine; ui <- panels <- editor; the engine and modules never include GUI code
# (neither our GUI rooms nor JUCE's GUI modules).
#
# Every include is read as the preprocessor reads it: "#include", "#  include" and
# "# include", quoted or in angle brackets, and its path is resolved before its room is
# taken: "../ui/Knob.h" from panels/ is ui/Knob.h, <ui/Knob.h> is ui/Knob.h.
#
#   check_rooms.sh <source root>   check the tree
#   check_rooms.sh --self-test     check that each of those forms is caught, on fixtures
set -u

# Prints "file<TAB>line<TAB>resolved path" for every include under the room.
includes_of() { # includes_of ROOT ROOM
    local root=$1 room=$2
    [ -d "$root/$room" ] || return 0
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' "$root/$room" \
        --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' |
    awk -v root="$root" '
        # Resolves "." and ".." segments; a path that climbs above the root keeps a leading "..".
        function normalise(path,    parts, n, i, out, k, result) {
            n = split(path, parts, "/")
            k = 0
            for (i = 1; i <= n; ++i) {
                if (parts[i] == "" || parts[i] == ".") continue
                if (parts[i] == ".." && k > 0 && out[k] != "..") { --k; continue }
                out[++k] = parts[i]
            }
            result = ""
            for (i = 1; i <= k; ++i) result = result (i > 1 ? "/" : "") out[i]
            return result
        }
        FNR == NR { exists[$0] = 1; next } # the files of the tree, from the root
        {
            file = $0; sub(/:[0-9]+:.*/, "", file)
            rest = substr($0, length(file) + 2)
            line = rest; sub(/:.*/, "", line)
            text = substr(rest, length(line) + 2)

            match(text, /[<"][^>"]+[>"]/)
            quoted = substr(text, RSTART, 1) == "\""
            path = substr(text, RSTART + 1, RLENGTH - 2)

            relative = substr(file, length(root) + 2)     # the file, from the root
            dir = relative; sub(/\/[^\/]*$/, "", dir)

            # A quoted path is looked up beside the file first: always when it starts
            # with "./" or "../", otherwise when such a file exists there.
            beside = normalise(dir "/" path)
            if (quoted && (path ~ /^\.\.?\// || beside in exists))
                resolved = beside
            else
                resolved = normalise(path)
            printf "%s\t%s\t%s\n", relative, line, resolved
        }' <(cd "$root" && find modules engine ui panels editor plugin -type f 2>/dev/null) -
}

check() { # check ROOT
    local root=${1%/}
    local status=0 includes
    includes=$(for room in modules engine ui panels; do includes_of "$root" "$room"; done)

    forbid() { # forbid ROOM PATTERN WHAT: no include from the room may resolve to a path matching the regex
        local room=$1 pattern=$2 what=$3 hits
        hits=$(printf '%s\n' "$includes" |
               awk -F '\t' -v room="$room/" -v p="$pattern" 'index($1, room) == 1 && $3 ~ p { print $1 ":" $2 ": " $3 }')
        if [ -n "$hits" ]; then
            echo "$hits"
            echo "^ $room/ must not include $what"
            status=1
        fi
    }

    local gui='^(juce_gui_basics|juce_gui_extra|juce_graphics|juce_opengl|juce_audio_utils|juce_video)(/|$)'
    forbid modules '^(engine|ui|panels|editor|plugin)/' 'engine/, ui/, panels/, editor/ or plugin/'
    forbid engine '^(ui|panels|editor|plugin)/' 'ui/, panels/, editor/ or plugin/'
    forbid ui '^(panels|editor|plugin)/' 'panels/, editor/ or plugin/'
    forbid panels '^(editor|plugin)/' 'editor/ or plugin/'
    forbid modules "$gui" "JUCE's GUI modules"
    forbid engine "$gui" "JUCE's GUI modules"
    return $status
}

fixtures=
self_test() {
    local failures=0
    fixtures=$(mktemp -d) || exit 1
    trap 'rm -rf "$fixtures"' EXIT

    # expect NAME OUTCOME ROOM LINE: a tree whose only source is ROOM/Source.cpp holding LINE.
    expect() {
        local name=$1 outcome=$2 room=$3 line=$4 tree="$fixtures/$1" result
        mkdir -p "$tree/$room" "$tree/ui" "$tree/engine"
        : > "$tree/ui/Knob.h"
        : > "$tree/engine/Local.h"
        printf '%s\n' "$line" > "$tree/$room/Source.cpp"
        if check "$tree" > /dev/null; then result=passes; else result=fails; fi
        if [ "$result" != "$outcome" ]; then
            echo "self-test: $name $result, expected it to be $outcome"
            failures=1
        fi
    }

    expect plain-quoted fails engine '#include "ui/Knob.h"'
    expect parent-relative fails engine '#include "../ui/Knob.h"'
    expect dot-relative fails panels '#include "./../editor/MacroBar.h"'
    expect angle-brackets fails engine '#include <ui/Knob.h>'
    expect spaced-directive fails engine '#  include "ui/Knob.h"'
    expect spaced-hash fails modules '# include <panels/EqPanel.h>'
    expect indented fails modules '    #include "engine/Local.h"'
    expect gui-basics fails engine '#include <juce_gui_basics/juce_gui_basics.h>'
    expect gui-extra fails modules '#include <juce_gui_extra/juce_gui_extra.h>'
    expect graphics fails engine '#  include <juce_graphics/juce_graphics.h>'
    expect audio-utils fails modules '#include <juce_audio_utils/gui/juce_AudioThumbnail.h>'
    expect allowed-processors passes engine '#include <juce_audio_processors/juce_audio_processors.h>'
    expect allowed-same-room passes engine '#include "engine/Local.h"'
    expect allowed-beside-the-file passes engine '#include "Local.h"'
    expect climbing-out-of-ui fails ui '#include "../panels/../editor/MacroBar.h"'
    expect allowed-downward passes panels '#include "../ui/Knob.h"'
    expect allowed-gui-in-ui passes ui '#include <juce_gui_basics/juce_gui_basics.h>'
    return $failures
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
    exit $?
fi

root=${1:?usage: check_rooms.sh <source root> | --self-test}
check "$root"
