// Texts in tests: a heap text of the system's allocator taken over, the
// count of a piece in a text, the lines of a text, and a value
// percent-encoded for a URL.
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
// text percent-encoded with str_escape_uri_imp (URI_ESC_ALL_PUNCT), as a URL
// carries another URL in a query item: its '@' must not end the outer URL's
// user part.
std::string percent_encoded(const std::string &text);
