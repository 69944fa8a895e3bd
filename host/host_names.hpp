// DOS names for host file names: the alias rule, which is MS-DOS's and lives in dos/.
#pragma once

#include "dos/dos_names.hpp"
