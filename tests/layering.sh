#!/usr/bin/env bash
# Holds every room to its line of cmake/rooms.cmake, and ARCHITECTURE.md's table to it: the
# rooms a room's files may include and its library may link, and no POSIX header in the pure
# rooms (dos/, media/, tree/, run/ and find/; the entries run/main.cpp and find/main.cpp wire
# backends, each only the ones it may). Prints every breach and fails when there is one.
#
# usage: tests/layering.sh [SOURCE_DIR]
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

# The rooms, the rooms each may use, the entries' and the pure rooms: one list for the builds
# and this check, cmake/rooms.cmake, read here line by line.
rooms_file=cmake/rooms.cmake
cmake_value() { # name
    sed -nE "s/^set\($1 \"?([^\")]*)\"?\)$/\1/p" "$rooms_file"
}
declare -A may_use=()
for room in $(cmake_value morvile_rooms); do
    may_use[$room]=$(cmake_value "morvile_room_${room}_uses")
done
declare -A main_may_use=(
    [run/main.cpp]=$(cmake_value morvile_entry_run_uses)
    [find/main.cpp]=$(cmake_value morvile_entry_find_uses)
)
pure_rooms=$(cmake_value morvile_pure_rooms)
posix_headers='unistd\.h|sys/[^>"]*|fcntl\.h|dirent\.h|poll\.h|signal\.h|termios\.h'

breaches=0
breach() {
    echo "layering: $*" >&2
    breaches=$((breaches + 1))
}

sources() { # room
    find "$1" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | sort
}

# The rooms a file includes from, one a line, as "line:room".
included_rooms() { # file
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$1" |
        sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1:\2/' || true
}

for room in "${!may_use[@]}"; do
    [[ -d $room ]] || {
        breach "$room/: a room of the table has no folder"
        continue
    }
    for file in $(sources "$room"); do
        allowed=${may_use[$room]}
        if [[ -v "main_may_use[$file]" ]]; then
            allowed=${main_may_use[$file]}
        fi
        while IFS=: read -r line used; do
            [[ -z $used || $used == "$room" ]] && continue
            [[ -v "may_use[$used]" ]] || continue # not a room: a test's or a system path
            [[ " $allowed " == *" $used "* ]] ||
                breach "$file:$line: $file uses $used; it may use only: ${allowed:-no other room}"
        done < <(included_rooms "$file")
        # An entry wires its backends and may name POSIX.
        [[ -v "main_may_use[$file]" ]] && continue
        if [[ " $pure_rooms " == *" $room "* ]]; then
            while IFS= read -r hit; do
                [[ -n $hit ]] && breach "$file:$hit: $room is pure and uses no POSIX header"
            done < <(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($posix_headers)>" "$file" || true)
        fi
    done
done

# The libraries a target_link_libraries call of `target` names, keywords left out.
linked() { # cmake-file target
    tr '\n' ' ' <"$1" |
        grep -oE "target_link_libraries\([[:space:]]*$2[[:space:]][^)]*\)" |
        sed -E "s/^target_link_libraries\([[:space:]]*$2[[:space:]]//; s/\)$//" |
        tr ' ' '\n' | grep -vE '^(|PUBLIC|PRIVATE|INTERFACE)$' | sort -u || true
}

for room in "${!may_use[@]}"; do
    file=$room/CMakeLists.txt
    [[ -f $file ]] || continue
    for library in $(linked "$file" "$room"); do
        # A library of the system (Threads::Threads) is no room.
        [[ $library != *::* ]] || continue
        [[ " ${may_use[$room]} " == *" $library "* ]] ||
            breach "$file: $room links $library; it may link only: ${may_use[$room]:-nothing}"
    done
done

# The search program links what its entry may use, so no drive reaches it by a library.
if [[ -f find/CMakeLists.txt ]]; then
    for library in $(linked find/CMakeLists.txt morvile-find); do
        [[ " ${main_may_use[find/main.cpp]} " == *" $library "* ]] ||
            breach "find/CMakeLists.txt: morvile-find links $library; it may link only: ${main_may_use[find/main.cpp]}"
    done
fi

# ARCHITECTURE.md's table names the same rooms, each with the same rooms in its "may use"
# column (the names in backticks before any ";"), and its sentence of the pure rooms the same.
sorted_words() { tr ' ' '\n' | { grep -v '^$' || true; } | sort -u | tr '\n' ' '; }
if [[ -f ARCHITECTURE.md ]]; then
    declare -A documented=()
    while IFS= read -r row; do
        room=$(sed -E 's/^\| `([a-z]+)\/` \|.*/\1/' <<<"$row")
        uses=$(awk -F'|' '{print $(NF-1)}' <<<"$row" | sed 's/;.*//' | { grep -oE '`[a-z]+`' || true; } | tr -d '`' | tr '\n' ' ')
        documented[$room]=1
        if [[ ! -v "may_use[$room]" ]]; then
            breach "ARCHITECTURE.md: the table's room $room/ is not in $rooms_file"
            continue
        fi
        [[ $(sorted_words <<<"$uses") == $(sorted_words <<<"${may_use[$room]}") ]] ||
            breach "ARCHITECTURE.md: $room/ may use '$uses' in the table, '${may_use[$room]}' in $rooms_file"
    done < <(grep -E '^\| `[a-z]+/` \|' ARCHITECTURE.md)
    for room in "${!may_use[@]}"; do
        [[ -v "documented[$room]" ]] || breach "ARCHITECTURE.md: the table has no row for $room/"
    done
    pure_sentence=$(tr '\n' ' ' <ARCHITECTURE.md | grep -oE 'a POSIX header in a pure room \([^)]*\)' || true)
    pure_documented=$(grep -oE '`[a-z]+/`' <<<"$pure_sentence" | tr -d '`/' | tr '\n' ' ')
    [[ $(sorted_words <<<"$pure_documented") == $(sorted_words <<<"$pure_rooms") ]] ||
        breach "ARCHITECTURE.md: the pure rooms are '$pure_documented' in the text, '$pure_rooms' in $rooms_file"
fi

if ((breaches > 0)); then
    echo "layering: $breaches breach(es) of the rooms' rule" >&2
    exit 1
fi
echo "layering: every room keeps to its rule"
