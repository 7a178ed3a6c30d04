// The log-file output of a log handle: a size-limited text file, or a pcap
// capture of log records for a name ending in ".pcap". Runs inside the
// handle's lock and takes no lock of its own.
//
// A text file gets one line per message: "%04d-%02d-%02d %02d:%02d:%02d.%06d "
// (local time), "%-5s %d --- [%s] %s " (prefix word, process id, thread name,
// module tag), then the message. When the file reaches its size limit the
// older half is dropped, so that it then begins at a line start; a newest
// line longer than half the limit stays alone (cut to the limit when longer
// than that). A file that vanished or was replaced at its name, or a stream
// lost to write errors, is opened again ("a+") by the next message; a
// capture file deleted, renamed away, replaced or emptied is created again
// with its header by the next record.
//
// The program runs as root and the name may lie in a directory others can
// write to: every open of the file, and every removal of older files, goes
// through the platform's check of files written by name (os_own_file.h): a
// link at the name is never followed, new files are created with mode 0600
// whatever the file-creation mask, and an existing file is taken only when
// it is a regular file of the effective user with one link. The size cut
// empties the open file through its descriptor, never by name. A file that
// cannot be opened, is refused (with the reason) or whose writes fail is
// said once on standard error (again only after a write has succeeded in
// between); logging goes on with the other outputs.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ZVFILE;

enum {
    LOG_FILE_KIND_PCAP = 1,
    LOG_FILE_KIND_TEXT = 2,
    LOG_FILE_SIZE_DEFAULT = 2 * 1024 * 1024,
    LOG_FILE_SIZE_MIN = 1024,
};

struct log_file_t {
    char file_name[4096];    // path of the open file, empty while none is open
    char name_pattern[4096]; // configured name, each variable reference as "?*"
    char dir[4096];          // log directory, empty = none
    char key[128];           // stream cipher key, empty = plain file
    char mode[2];            // "w" (default) or "a"
    int32_t size_limit;      // bytes, never below LOG_FILE_SIZE_MIN
    uint32_t kind;           // LOG_FILE_KIND_*
    void *pcap;              // the capture file while kind is LOG_FILE_KIND_PCAP
    ZVFILE *stream;          // the text stream while kind is LOG_FILE_KIND_TEXT
    uint64_t dev;            // device and inode of the file as opened, to see
    uint64_t ino;            //   it deleted, renamed away or replaced
    int32_t failing;         // a write failure was reported; cleared by a write
    int32_t opening;         // the capture file is being opened: records are dropped
};

// Defaults: no file, mode "w", 2 MiB, kind text.
void log_file_init(log_file_t *st);
// Closes the current file and opens name: environment-variable references
// ("${VAR}", "$VAR") are expanded, a relative name goes below the log
// directory when one is set, and the path is made absolute (a plain path,
// missing parent directories are created). A name ending in
// ".pcap" is a capture file of log records, written through the record layer
// (log2_set_record_ops; without one the name is refused with a message on
// standard error). A NULL name is fatal. 0, or -1 when nothing was opened.
int log_file_open(log_file_t *st, const char *name);
// One message: text is its file text (function prefix, message, errno text,
// "\n"). 0 when written or when no text file is open; -1 when it could not be
// written (the message is lost, the next one tries again).
int log_file_write(log_file_t *st, int level, const char *tag, const char *text, size_t len);
// A relative directory is taken below the program's directory; it is created
// with its parents. 0.
int log_file_set_dir(log_file_t *st, const char *dir);
// Size limit in bytes, at least LOG_FILE_SIZE_MIN. 0.
int log_file_set_size(log_file_t *st, int n);
// "a" or "w" for the next open; -1 for anything else.
int log_file_set_mode(log_file_t *st, const char *mode);
// With n of 2 or more and a log directory: keeps at most n log files of this
// logger, the file in use and the others that sort last, and removes the
// rest. Counted are only the files beside the file in use whose name the
// name pattern can give and whose start is this logger's own (a text line of
// its layout, or a capture header of log records), never the file in use:
// other programs' files of the same extension stay, and so do links, other
// users' files and files of several links. Once, now. 0.
int log_file_set_max_num(log_file_t *st, int n);
// A key asks for an encrypted log file. It is taken only when a stream cipher
// can be had for it (then it applies to the open stream and every reopening):
// 0. Otherwise the setting is refused with a message on standard error, no
// key is kept and -1 is returned: a log file never pretends to be encrypted.
// An empty key turns encryption off: 0.
int log_file_set_key(log_file_t *st, const char *key);
// Opens path for the stream through the check of files written by name
// (mode "a..." appends, any other empties an accepted file; mode 0600 when
// created, missing parent directories made) and applies the key; the
// stream, or NULL with errno (os_own_refusal() says why a file was refused).
ZVFILE *log_file_reopen(log_file_t *st, const char *path, const char *mode);
// Closes the open file; the name becomes empty.
void log_file_close(log_file_t *st);
void log_file_exit(log_file_t *st);
const char *log_file_get_name(const log_file_t *st);
int log_file_get_size(const log_file_t *st);
// The descriptor under the open stream, -1 when none is open.
int log_file_get_fd(const log_file_t *st);
// The record sink's file consumer for a ".pcap" log file (state: the
// log_file_t): writes the record into the capture file and keeps the file
// below the size limit. Without an open capture file nothing happens.
void log_file_pcap_record(int level, const void *record, int length, void *state);

