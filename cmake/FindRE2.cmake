# RE2's header and library (Debian libre2-dev ships no CMake package of its own), looked for
# as a package so that CMAKE_DISABLE_FIND_PACKAGE_RE2 hides it as it hides the others. Gives
# RE2_FOUND, RE2_INCLUDE_DIR, and RE2_LIBRARY: the static archive where there is one.
find_path(RE2_INCLUDE_DIR NAMES re2/re2.h)
find_library(RE2_STATIC_LIBRARY NAMES libre2.a)
find_library(RE2_SHARED_LIBRARY NAMES re2)
if(RE2_STATIC_LIBRARY)
  set(RE2_LIBRARY ${RE2_STATIC_LIBRARY})
else()
  set(RE2_LIBRARY ${RE2_SHARED_LIBRARY})
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(RE2 REQUIRED_VARS RE2_LIBRARY RE2_INCLUDE_DIR)
