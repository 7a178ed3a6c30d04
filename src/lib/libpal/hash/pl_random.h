// Random numbers and GUID texts.
#pragma once

#include <stddef.h>

// Least buffer size of a GUID text.
#define PL_GUID_MAX_STR 40

// A new GUID's text "{%08X-%04X-%04X-%04X-%04X%04X%04X}" in buf; a size
// below PL_GUID_MAX_STR stops the process.
char *guid_new_str(char *buf, size_t size);
