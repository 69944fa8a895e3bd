# The rooms of ARCHITECTURE.md, lowest first: each is a folder and a library of the same name.
# The program's build, the fuzzers' build and the tests add the rooms from this list, and
# tests/layering.sh reads these lines (one `set` a line, as they stand) to hold every room's
# includes and link list, and ARCHITECTURE.md's table, to them.
set(morvile_rooms dos posix media host drives terminal tree run find)

# The rooms each room may use.
set(morvile_room_dos_uses "")
set(morvile_room_posix_uses "dos")
set(morvile_room_media_uses "dos")
set(morvile_room_host_uses "dos posix")
set(morvile_room_drives_uses "dos posix media host")
set(morvile_room_terminal_uses "dos posix")
set(morvile_room_tree_uses "dos")
set(morvile_room_run_uses "tree dos")
set(morvile_room_find_uses "dos")

# The entries wire their backends: the catalogue's may use every room, the search's none of
# the drives.
set(morvile_entry_run_uses "run tree dos drives host terminal media posix")
set(morvile_entry_find_uses "find dos host terminal posix")

# No POSIX header in these (their entries aside).
set(morvile_pure_rooms "dos media tree run find")
