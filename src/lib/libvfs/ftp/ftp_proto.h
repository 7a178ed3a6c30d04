// The texts of the FTP protocol that the FTP volume driver reads from a
// server, as pure functions over one line or one reply (no I/O): reply lines
// and their codes, the passive-mode reply, the fact lines of MLSD and MLST
// (RFC 3659), the PWD reply, and the check that keeps a command to one line.
// Every input may be hostile: each function bounds what it reads and writes
// and answers -1 for a text it cannot take.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One reply being read line by line (RFC 959 4.2): a single line "123 text",
// or a first line "123-text", any lines, and a last line beginning with the
// same three digits and a character other than '-'.
typedef struct ftp_reply_state {
    int code;   // the first line's code; 0 before the first line
} ftp_reply_state;

// Feeds one line (CR LF removed). 0: the reply goes on; the code (100..599)
// when the line ends the reply; -1 when a first line does not begin with a
// reply code (the peer does not speak FTP, or the stream is out of step).
int ftp_reply_line(ftp_reply_state *st, const char *line);

// The port of a "227" reply: the six numbers h1,h2,h3,h4,p1,p2 (each 0..255,
// in brackets or not, RFC 1123 4.1.2.6); the host part is read but not
// used, the data connection goes to the control connection's peer. 0 with
// the port (1..65535), or -1.
int ftp_pasv_parse(const char *text, int *port);

// Entry types of a fact line.
enum {
    FTP_FACT_NONE = 0,   // no "type" fact
    FTP_FACT_FILE = 1,
    FTP_FACT_DIR = 2,
    FTP_FACT_CDIR = 3,   // the listed directory itself
    FTP_FACT_PDIR = 4,   // its parent
    FTP_FACT_OTHER = 5,  // any other type (devices, OS.* types)
    FTP_FACT_LINK = 6,   // a symbolic link: "OS.unix=symlink", "OS.unix=slink[:target]"
};

// One fact line of MLSD or MLST: "fact=value;fact=value; name" (fact names
// and the type values without regard to case; a leading space, as MLST
// sends it, is skipped).
typedef struct ftp_facts {
    int type;            // FTP_FACT_*
    int has_size;
    uint64_t size;       // "size", 64 bits
    int has_modify;
    int64_t mtime;       // "modify" as seconds since 1970 (UTC)
    uint32_t mtime_ns;
    int has_mode;
    uint32_t mode;       // "UNIX.mode": permission bits (octal, at most 07777)
    const char *link;    // inside the line: a link's target ("slink:" and up to ';'), else NULL
    size_t link_len;     // its length (0: the server names no target)
    const char *name;    // inside the line: the text after the first space
} ftp_facts;

// 0, or -1 for a line without a space before its name or with a "size" or
// "modify" value that is not a number or a time. A "UNIX.mode" that is not
// an octal number of permission bits is left out.
int ftp_facts_parse(const char *line, ftp_facts *out);

// "YYYYMMDDHHMMSS" with an optional fraction ".s" to ".sssssssss", UTC
// (RFC 3659 2.3); 0 with the time, or -1.
int ftp_time_parse(const char *text, int64_t *sec, uint32_t *nsec);

// The directory of a "257" reply: the text between the first quote after
// the code and its closing quote, a doubled quote standing for one (RFC 959
// appendix II). 0, or -1 without a closing quote or when it does not fit.
int ftp_pwd_parse(const char *text, char *out, size_t size);

// True when a feature list (the lines of a "211" FEAT reply) names the
// feature (compared without regard to case, up to a space or the end).
int ftp_feat_has(const char *text, const char *feature);

// A command argument that keeps the command on one line and its bytes as
// they are: no CR, no LF, and no 0xFF, which servers take for the Telnet
// "interpret as command" byte (RFC 959 speaks Telnet on the control
// connection) and strip with what follows, naming another file.
int ftp_arg_ok(const char *s);

// A volume path whose names reach the server as they are: an argument as
// above, without control characters (0x01..0x1F, 0x7F) and without a name
// ending in a blank. Servers change such names on their own (pure-ftpd
// turns a TAB or a trailing blank into '_'; a trailing blank is dropped as
// line padding by others), so that the command would name another file.
int ftp_path_ok(const char *path);
