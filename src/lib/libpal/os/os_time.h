// Text forms of time and size: realtime stamps in nine layouts, parsing two of
// them back, relative dates, elapsed and duration texts, and sizes with unit
// suffixes in both directions. Every function that takes a buffer and its size
// never writes behind it; a text that does not fit leaves the buffer empty.
// The _static forms share one buffer each and are not for concurrent use.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "libpal/basic/pl_time.h"

// Time-text types (layout codes).
enum {
    OS_TIME_TYPE_DATETIME = 0,     // "%04d-%02d-%02d %02d:%02d:%02d"
    OS_TIME_TYPE_DATETIME_MS = 1,  // ... ".%03d"
    OS_TIME_TYPE_DATETIME_US = 2,  // ... ".%06d"
    OS_TIME_TYPE_DATETIME_NS = 3,  // ... ".%09d"
    OS_TIME_TYPE_TIME = 4,         // "%02d:%02d:%02d"
    OS_TIME_TYPE_TIME_MS = 5,      // ... ".%03d"
    OS_TIME_TYPE_DIGITS = 6,       // "%04d%02d%02d%02d%02d%02d"
    OS_TIME_TYPE_DIGITS_MS = 7,    // ... "%03d"
    OS_TIME_TYPE_DIGITS_US = 8,    // ... "%06d"
};

// The type's layout of tm with the fraction of `nsec` (cut, never rounded).
// Another type logs "invalid type=%d" and leaves the buffer as it was.
char *os_get_time_type2(const struct tm *tm, uint32_t nsec, int type, char *buf, size_t size);
// The time as local time / UTC; empty when it cannot be converted.
char *os_time_cstr_local(const os_timespec *ts, int type, char *buf, size_t size);
char *os_time_cstr_utc(const os_timespec *ts, int type, char *buf, size_t size);
// The current realtime as local time.
char *os_time_now_cstr(int type, char *buf, size_t size);
char *os_time_cstr_static(const os_timespec *ts, int type);
char *os_time_now_cstr_static(int type);
// Type 0 local text of the seconds, or "0000-00-00 00:00:00".
char *os_time_sec_cstr(int64_t sec, char *buf, size_t size);
char *os_time_sec_cstr_static(int64_t sec);

// Seconds of a type 0 ("%d-%d-%d %d:%d:%d", fields missing at the end are 0)
// or type 6 (fourteen digits in fixed columns) text, as local time / UTC;
// 0 for another type or a text that does not give a time.
int64_t os_time_parse_local(const char *text, int type);
int64_t os_time_parse_utc(const char *text, int type);

// "today", "last_week", "last_mon" (30 days), "last_year" (365 days): the
// local date that long ago as "%04d-%02d-%02d" ("0000-00-00" when it cannot
// be converted). Any other word leaves the buffer untouched.
char *os_time_relative_date(const char *word, char *buf, size_t size);
// "%d.%06u" seconds and microseconds since `start_us` (monotonic).
char *os_time_elapsed_cstr(uint64_t start_us, char *buf, size_t size);

// "N/A" for all bits set (not measured), "%u ms" below 1000, else "%0.3f s".
char *str_time_cost(uint64_t ms, char *buf, size_t size);
// Days, hours, minutes (then no seconds) or seconds in words; a negative or
// unrepresentable value leaves the buffer untouched.
char *str_time_span_words(double seconds, char *buf, size_t size);
// "D_HH:MM:SS.fff", "HH:MM:SS.fff" or "MM:SS.fff".
char *str_time_span_clock(double seconds, char *buf, size_t size);
// Years, months, days and hours in words.
char *str_hours_words(uint64_t hours, char *buf, size_t size);

// A suffix table row; a table ends with a row whose suffix is empty or NULL.
struct str_size_suffix {
    const char *suffix;
    int reserved;  // not read
    uint64_t mult;
};
// c w b kB kD k KB KD K MB MD M GB GD G TB T PB P, searched in this order
// without regard to case: "2m" is 2 MiB, "KB" and "kb" are 1000, "B" is 512.
extern const str_size_suffix str_size_suffix_def[];

// A decimal number (fractions and exponents allowed) followed by at most two
// suffix letters, each multiplying; 0 for anything it cannot read (a sign or
// blank at the start, 257 characters or more, three trailing letters, a
// suffix no row knows, a value beyond 64 bits).
uint64_t str_size_parse(const char *text, const str_size_suffix *table);
uint64_t str_size_parse_def(const char *text);
// Unit 0: a short text such as "1.5K" or "1000"; otherwise the value divided
// by the unit, rounded half up.
char *str_size_text(uint64_t value, uint64_t unit, char *buf, size_t size);
char *str_size_text_static(uint64_t value, uint64_t unit);
