// POSIX extended regular expressions for the filter rules ("match") and a
// replace-all helper.
#pragma once

// 1 when the extended regular expression (newline-sensitive, case folded
// with icase) matches the text; 0 otherwise or when it does not compile.
int regmatch_imp(const char *pattern, const char *text, int icase);
int regex_match(const char *text, const char *pattern);
int regex_match_icase(const char *text, const char *pattern);
// A new heap text (os_free) in which every match of the pattern is replaced,
// the search going on behind each replacement; an empty match copies one
// character and moves on. A copy of the text when the pattern equals the
// replacement or nothing matches; NULL when the pattern does not compile,
// matching fails or memory runs out.
char *cns_reg(const char *text, const char *pattern, const char *replacement);
