// Machine-creation errors of the flash chip travel as a plain text exception (the
// machine shows "Virtual Machine has not been created due to ERROR:" with it).
#pragma once

#include "vm/vdbg.h"

// Formats into one static buffer and returns it, ready to be thrown. Only one such
// text is alive at a time: machine creation stops at the first.
const char* flash_error_text(const char* format, ...) ZEL_PRINTF(1, 2);
