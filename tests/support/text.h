// Texts in tests: a heap text of the system's allocator taken over, the
// count of a piece in a text, and the lines of a text.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// The text (os_free'd here), "(null)" for NULL.
std::string take_text(char *text);
// How often needle stands in text, counted without overlaps.
size_t count_of(const std::string &text, const std::string &needle);
// The lines of text, each with its '\n' (the last one without, when the text
// does not end with one).
std::vector<std::string> lines_of(const std::string &text);
