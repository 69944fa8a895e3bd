#!/bin/sh
# The checked-in code page tables are what their generator makes from this machine's iconv and
# Unicode data: nobody edited them by hand, and nothing in the sources drifted. Skipped (77)
# where iconv or python3 is missing.
set -eu
repo=$1
command -v iconv >/dev/null 2>&1 || { echo "no iconv: skipped"; exit 77; }
command -v python3 >/dev/null 2>&1 || { echo "no python3: skipped"; exit 77; }
made=$(mktemp)
trap 'rm -f "$made"' EXIT
python3 "$repo/dos/make_code_page_tables.py" "$made"
if ! diff -u "$repo/dos/code_page_tables.hpp" "$made"; then
    echo "dos/code_page_tables.hpp differs from what dos/make_code_page_tables.py makes" >&2
    exit 1
fi
