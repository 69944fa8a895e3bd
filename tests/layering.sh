#!/usr/bin/env bash
# Holds the rooms to their rule of who may use whom: tree/ and run/ (but run/main.cpp) see the
# platform only through dos/, dos/ is pure, and the tree and run libraries link dos alone
# (run also tree). Prints every breach and fails when there is one.
#
# usage: tests/layering.sh [SOURCE_DIR]
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

# The other rooms, and the POSIX headers no file of a pure room may name.
platform_rooms='media|host|terminal|posix'
all_rooms='dos|tree|run|media|host|terminal|posix'
posix_headers='unistd\.h|sys/[^>"]*|fcntl\.h|dirent\.h|poll\.h|signal\.h|termios\.h'

breaches=0
breach() {
    echo "layering: $*" >&2
    breaches=$((breaches + 1))
}

sources() { # room...
    local room
    for room in "$@"; do
        find "$room" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | sort
    done
}

# The includes of a file that match an extended regular expression, as "line:text".
includes_matching() { # file regex
    grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($2)[>\"/]" "$1" || true
}

for file in $(sources tree run); do
    [[ $file == run/main.cpp ]] && continue
    while IFS= read -r hit; do
        [[ -n $hit ]] && breach "$file:$hit: tree and run see the platform only through dos"
    done < <(includes_matching "$file" "($platform_rooms)/[^>\"]*")
    while IFS= read -r hit; do
        [[ -n $hit ]] && breach "$file:$hit: tree and run use no POSIX header"
    done < <(includes_matching "$file" "$posix_headers")
done

for file in $(sources dos); do
    while IFS= read -r hit; do
        [[ -n $hit ]] && breach "$file:$hit: dos uses no POSIX header"
    done < <(includes_matching "$file" "$posix_headers")
    while IFS= read -r hit; do
        [[ -n $hit ]] && breach "$file:$hit: dos uses no other room"
    done < <(includes_matching "$file" "(${all_rooms/dos|/})/[^>\"]*")
done

# The libraries a target_link_libraries call of `target` names, keywords left out.
linked() { # cmake-file target
    tr '\n' ' ' <"$1" |
        grep -oE "target_link_libraries\([[:space:]]*$2[[:space:]][^)]*\)" |
        sed -E "s/^target_link_libraries\([[:space:]]*$2[[:space:]]//; s/\)$//" |
        tr ' ' '\n' | grep -vE '^(|PUBLIC|PRIVATE|INTERFACE)$' | sort -u || true
}

check_links() { # cmake-file target allowed...
    local file=$1 target=$2 library
    shift 2
    for library in $(linked "$file" "$target"); do
        [[ " $* " == *" $library "* ]] ||
            breach "$file: $target links $library; it may link only: $*"
    done
}
check_links tree/CMakeLists.txt tree dos
check_links run/CMakeLists.txt run tree dos
check_links dos/CMakeLists.txt dos

if ((breaches > 0)); then
    echo "layering: $breaches breach(es) of the rooms' rule" >&2
    exit 1
fi
echo "layering: every room keeps to its rule"
