#!/usr/bin/env bash
# Holds every room to its row of ARCHITECTURE.md's table: the rooms a room's files may include
# and its library may link, and no POSIX header in the pure rooms (dos/, media/, tree/, find/,
# and run/; the entries run/main.cpp and find/main.cpp wire backends, each only the ones it
# may). Prints every breach and fails when there is one.
#
# usage: tests/layering.sh [SOURCE_DIR]
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

# Each room and the rooms it may use, as ARCHITECTURE.md's table gives them.
declare -A may_use=(
    [dos]=""
    [posix]="dos"
    [media]="dos"
    [host]="dos posix"
    [drives]="dos posix media host"
    [terminal]="dos posix"
    [tree]="dos"
    [run]="tree dos"
    [find]="dos"
)
# The entries wire their backends; the search's knows nothing of drives.
declare -A main_may_use=(
    [run/main.cpp]="run tree dos drives host terminal media posix"
    [find/main.cpp]="find dos host terminal posix"
)
pure_rooms="dos media tree run find"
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

if ((breaches > 0)); then
    echo "layering: $breaches breach(es) of the rooms' rule" >&2
    exit 1
fi
echo "layering: every room keeps to its rule"
