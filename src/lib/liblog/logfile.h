// The log-file output of a log handle: a size-limited text file, or a pcap
// capture of log records for a name ending in ".pcap". Runs inside the
// handle's lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    LOG_FILE_KIND_PCAP = 1,
    LOG_FILE_KIND_TEXT = 2,
    LOG_FILE_SIZE_DEFAULT = 2 * 1024 * 1024,
    LOG_FILE_SIZE_MIN = 1024,
};

struct log_file_t {
    char file_name[4096]; // path of the open file, empty while none is open
    char name_pattern[4096];
    char dir[4096];
    char key[128];
    char mode[2];         // "w" or "a"
    int32_t size_limit;
    uint32_t kind;
    void *pcap;           // the pcap file while kind is LOG_FILE_KIND_PCAP
    void *stream;         // the text stream while kind is LOG_FILE_KIND_TEXT
};

void log_file_init(log_file_t *st);
// 0, or -1 when the file cannot be opened.
int log_file_open(log_file_t *st, const char *name);
// text: the file text of the message; 0, or -1 when it cannot be written.
int log_file_write(log_file_t *st, int level, const char *tag, const char *text, size_t len);
int log_file_set_dir(log_file_t *st, const char *dir);
int log_file_set_size(log_file_t *st, int n);
// "a" or "w"; -1 for anything else.
int log_file_set_mode(log_file_t *st, const char *mode);
int log_file_set_max_num(log_file_t *st, int n);
int log_file_set_key(log_file_t *st, const char *key);
void log_file_close(log_file_t *st);
void log_file_exit(log_file_t *st);
const char *log_file_get_name(const log_file_t *st);
int log_file_get_size(const log_file_t *st);
// The descriptor under the open stream, -1 when none is open.
int log_file_get_fd(const log_file_t *st);
