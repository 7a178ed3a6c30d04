// Error records and status codes. A status code is 0 for success and a
// negative number grouped by area for a failure (one informational code, 203,
// is positive). A caller that needs to know why something failed hands down an
// err_info; the failing layer fills it once, where it knows why.
#pragma once

#include <stddef.h>

#define ERR_INFO_MSG_SIZE 4096

struct err_info {
    const char *file;  // source file of the place that filled the record (not owned)
    const char *func;  // function name of that place (not owned)
    int line;
    int code;          // status code
    char msg[ERR_INFO_MSG_SIZE];
};

// A NULL record is accepted and ignored.
void err_set(err_info *e, const char *file, int line, const char *func, int code,
             const char *fmt, ...) __attribute__((format(printf, 6, 7)));
void err_set_ext(err_info *e, const char *file, int line, const char *func, int code,
                 const char *ext, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
// Appends the formatted text to the record's message (a fact beside the
// reason already recorded); the place and the status code stay. The text is
// cut where the message field ends. A NULL record is ignored.
void err_add(err_info *e, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *err_msg(const err_info *e);
void err_copy(err_info *dst, const err_info *src);

#define ERR_SET(e, code, ...) err_set((e), __FILE__, __LINE__, __func__, (code), __VA_ARGS__)

const char *verr2str(int code);
int os_verr_get(int eno);
int verr_2_posix(int code);
int verr_2_errno(int code);
int os_errno_set_verr(int code);
int verr_set_errno(int code);
char *os_strerror(int eno, char *buf, size_t size);
const char *os_errno_str(void);
const char *os_errno_text(int eno);

// Status codes used by name in the code; the full table is in verrmsg.cpp.
enum {
    VERR_OK = 0,
    VERR_GENERAL_FAILURE = -1,
    VERR_INVALID_PARAMETER = -2,
    VERR_INVALID_MAGIC = -3,
    VERR_INVALID_HANDLE = -4,
    VERR_INVALID_POINTER = -6,
    VERR_NO_MEMORY = -8,
    VERR_ALREADY_LOADED = -9,
    VERR_PERMISSION_DENIED = -10,
    VERR_VERSION_MISMATCH = -11,
    VERR_NOT_IMPLEMENTED = -12,
    VERR_INVALID_FLAGS = -13,
    VERR_CANCELLED_REQ = -14,
    VERR_NOT_EQUAL = -18,
    VERR_WRONG_ORDER = -22,
    VERR_ALREADY_INITIALIZED = -28,
    VERR_INVALID_FUNCTION = -36,
    VERR_NOT_SUPPORTED = -37,
    VERR_ACCESS_DENIED = -38,
    VERR_INTERRUPTED = -39,
    VERR_TIMEOUT = -40,
    VERR_BUFFER_OVERFLOW = -41,
    VERR_TOO_MUCH_DATA = -42,
    VERR_STATE_CHANGED = -48,
    VERR_PROCESS_NOT_FOUND = -50,
    VERR_TRY_AGAIN = -52,
    VERR_PARSE_ERROR = -53,
    VERR_OUT_OF_RANGE = -54,
    VERR_NUMBER_TOO_BIG = -55,
    VERR_NO_DIGITS = -56,
    VERR_NEGATIVE_UNSIGNED = -57,
    VERR_NO_TRANSLATION = -58,
    VERR_CANCELLED = -70,
    VERR_TRAILING_CHARS = -76,
    VERR_TRAILING_SPACES = -77,
    VERR_NOT_FOUND = -78,
    VERR_INVALID_STATE = -79,
    VERR_OUT_OF_RESOURCES = -80,
    VERR_END_OF_STRING = -83,
    VERR_INVALID_BASE64_ENCODING = -87,
    VERR_AUTHENTICATION_FAILURE = -89,
    VERR_DUPLICATE = -98,
    VERR_MISSING = -99,
    VERR_FILE_IO_ERROR = -100,
    VERR_OPEN_FAILED = -101,
    VERR_FILE_NOT_FOUND = -102,
    VERR_PATH_NOT_FOUND = -103,
    VERR_INVALID_NAME = -104,
    VERR_ALREADY_EXISTS = -105,
    VERR_TOO_MANY_OPEN_FILES = -106,
    VERR_SEEK = -107,
    VERR_EOF = -110,
    VERR_READ_ERROR = -111,
    VERR_WRITE_ERROR = -112,
    VERR_WRITE_PROTECT = -113,
    VERR_FILE_LOCK_FAILED = -115,
    VERR_FILENAME_TOO_LONG = -120,
    VERR_DIR_NOT_EMPTY = -125,
    VERR_NOT_A_DIRECTORY = -126,
    VERR_IS_A_DIRECTORY = -127,
    VERR_FILE_TOO_BIG = -128,
    VERR_RESOURCE_BUSY = -138,
    VERR_NOT_A_FILE = -139,
    VERR_PATH_ZERO_LENGTH = -145,
    VERR_FILE_READ_ONLY = -149,
    VERR_DISK_FULL = -152,
    VERR_TOO_MANY_SYMLINKS = -156,
    VERR_NO_MORE_FILES = -201,
    VERR_INTERNAL_ERROR = -225,
    VERR_DEV_IO_ERROR = -250,
    VERR_BROKEN_PIPE = -301,
    VERR_NO_DATA = -304,
    VERR_NET_IO_ERROR = -400,
    VERR_NET_HOST_NOT_FOUND = -402,
    VERR_NET_IN_PROGRESS = -436,
    VERR_NET_NOT_SUPPORTED = -445,
    VERR_NET_DOWN = -450,
    VERR_NET_UNREACHABLE = -451,
    VERR_NET_CONNECTION_ABORTED = -453,
    VERR_NET_CONNECTION_RESET_BY_PEER = -454,
    VERR_NET_NOT_CONNECTED = -457,
    VERR_NET_SHUTDOWN = -458,
    VERR_NET_CONNECTION_REFUSED = -461,
    VERR_NET_PROTOCOL_ERROR = -466,
    VERR_NET_INCOMPLETE_TX_PACKET = -467,
};
