// The numbers of the remote-volume protocol, named once: the command codes
// (byte 3 of a request frame) and the codes of the two control channels.
// The client and the tests' volume server both use these names, so that
// they agree by construction and not by two tables that happen to match.
#pragma once

// Command codes. The commands of a reply form the ext flag chooses (servers
// from 1.5.3 on) and the positioned reads and writes (from 1.6.4 on) have
// codes of their own.
enum zvsd_cmd {
    ZVSD_CMD_LOGIN = 1,         // "user", "passwd" -> "os_type"
    ZVSD_CMD_BYE = 2,           // end of the session; no reply is read
    ZVSD_CMD_LSBLK = 3,
    ZVSD_CMD_INFO = 4,
    ZVSD_CMD_STATFS = 5,
    ZVSD_CMD_STAT = 6,          // short status form
    ZVSD_CMD_STAT_EXT = 7,
    ZVSD_CMD_IOCTL2 = 8,        // session control: its code in "cmd"
    ZVSD_CMD_SETXATTR = 9,
    ZVSD_CMD_OPEN = 10,
    ZVSD_CMD_CLOSE = 11,
    ZVSD_CMD_READ = 12,         // at the file's position
    ZVSD_CMD_WRITE = 13,        // at the file's position
    ZVSD_CMD_FSYNC = 14,
    ZVSD_CMD_SEEK = 15,
    ZVSD_CMD_FTRUNCATE = 16,
    ZVSD_CMD_SECTOR = 19,
    ZVSD_CMD_IOCTL = 20,        // file control: its code in "cmd"
    ZVSD_CMD_FSTAT = 21,        // short status form
    ZVSD_CMD_FUTIME = 22,       // seconds only
    ZVSD_CMD_LOCK = 23,
    ZVSD_CMD_WOPEN = 24,        // CreateFile-style open
    ZVSD_CMD_OPEN2 = 25,        // open with flag and mode
    ZVSD_CMD_FSTAT_EXT = 26,
    ZVSD_CMD_FUTIME_EXT = 27,   // with nanoseconds
    ZVSD_CMD_LSTAT = 28,
    ZVSD_CMD_PREAD = 29,        // at an offset
    ZVSD_CMD_PWRITE = 30,       // at an offset
    ZVSD_CMD_OPENDIR = 41,
    ZVSD_CMD_READDIR = 42,      // short listing lines
    ZVSD_CMD_CLOSEDIR = 43,
    ZVSD_CMD_READDIR_EXT = 44,
    ZVSD_CMD_PWRITEX = 50,      // extended write (below 1.6.2)
    ZVSD_CMD_CERT = 90,         // challenge login, first step
    ZVSD_CMD_LKEY = 91,         // challenge login, second step
};

// File control codes (zvsd_cli_ioctl). 0, 1, 2, 6 and 7 are answered by the
// client itself; every other code travels in command ZVSD_CMD_IOCTL.
enum {
    ZVSD_IOCTL_SECTOR = 0,        // zvsd_sector_rec out
    ZVSD_IOCTL_ERRNO_CLASS = 1,   // uint32_t out: class of the last server errno
    ZVSD_IOCTL_FSTAT = 2,         // pl_stat_rec out
    ZVSD_IOCTL_FUTIME = 6,        // os_file_times in
    ZVSD_IOCTL_FLOCK = 7,         // zvsd_lock_rec in
    ZVSD_IOCTL_PACK = 10001,      // codec agreement: the codec name
    ZVSD_IOCTL_PING = 10002,      // round-trip probe
    ZVSD_IOCTL_PWD = 10010,
    ZVSD_IOCTL_CHDIR = 10011,
    ZVSD_IOCTL_CREATE_FILE = 10012,
    ZVSD_IOCTL_10013 = 10013,
    ZVSD_IOCTL_RMDIR = 10014,
    ZVSD_IOCTL_REMOVE = 10015,
    ZVSD_IOCTL_RENAME = 10016,
    ZVSD_IOCTL_10018 = 10018,
    ZVSD_IOCTL_ACCESS = 10019,
    ZVSD_IOCTL_MKDIR = 10020,
    ZVSD_IOCTL_MKNOD = 10021,
    ZVSD_IOCTL_MKFIFO = 10022,
    ZVSD_IOCTL_LINK = 10023,
    ZVSD_IOCTL_SYMLINK = 10024,
    ZVSD_IOCTL_CHMOD = 10025,
    ZVSD_IOCTL_LCHMOD = 10026,
    ZVSD_IOCTL_CHOWN = 10027,
    ZVSD_IOCTL_LCHOWN = 10028,
    ZVSD_IOCTL_UTIMENS = 10029,
    ZVSD_IOCTL_LUTIMENS = 10030,
    ZVSD_IOCTL_TRUNCATE = 10035,
    ZVSD_IOCTL_RMDIR2 = 10036,
    ZVSD_IOCTL_REMOVE2 = 10037,
    ZVSD_IOCTL_10042 = 10042,
    ZVSD_IOCTL_READ_TIMEOUT = 10100,
    ZVSD_IOCTL_10101 = 10101,
    ZVSD_IOCTL_10102 = 10102,
    ZVSD_IOCTL_10103 = 10103,
    ZVSD_IOCTL_10104 = 10104,
    ZVSD_IOCTL_WRITE_TIMEOUT = 10105,
    ZVSD_IOCTL_10200 = 10200,
};

// Session control codes (zvsd_cli_ioctl2, command ZVSD_CMD_IOCTL2).
enum {
    ZVSD_IOCTL2_INFO_TEXT = 10,
    ZVSD_IOCTL2_SET_USER_PWD = 11,
    ZVSD_IOCTL2_START_RECOVERY = 101,
    ZVSD_IOCTL2_CTX_ADDR = 102,
    ZVSD_IOCTL2_GET_LAST_CMD_IDX = 103,
    ZVSD_IOCTL2_ATTACH_CTX = 104,
    ZVSD_IOCTL2_ATTACH_CTX_REPLY = 105,   // answered by the context's last reply
    ZVSD_IOCTL2_CTX_RUN_STATUS = 106,
    ZVSD_IOCTL2_CTX_REQ_STOP = 107,
    ZVSD_IOCTL2_STATVFS = 10001,
    ZVSD_IOCTL2_READLINK = 10002,
    ZVSD_IOCTL2_LISTXATTR = 10003,
    ZVSD_IOCTL2_GETXATTR = 10004,
    ZVSD_IOCTL2_REMOVEXATTR = 10005,
    ZVSD_IOCTL2_CHDIR_MT = 10007,
    ZVSD_IOCTL2_REALPATH_MT = 10008,
    ZVSD_IOCTL2_UMASK = 10009,
    ZVSD_IOCTL2_SEEKDIR = 10050,
    ZVSD_IOCTL2_DISK = 10100,
    ZVSD_IOCTL2_10101 = 10101,
    ZVSD_IOCTL2_HASH_INIT = 10103,
    ZVSD_IOCTL2_10104 = 10104,
    ZVSD_IOCTL2_10105 = 10105,
    ZVSD_IOCTL2_BCOUNT_INIT = 10106,
    ZVSD_IOCTL2_10107 = 10107,
    ZVSD_IOCTL2_PWRITEX = 10108,
    ZVSD_IOCTL2_10109 = 10109,
    ZVSD_IOCTL2_10110 = 10110,
    ZVSD_IOCTL2_VSS_MOUNT = 10111,
    ZVSD_IOCTL2_VSS_UMOUNT = 10112,
    ZVSD_IOCTL2_HASH_GET2 = 10113,
    ZVSD_IOCTL2_10114 = 10114,
    ZVSD_IOCTL2_10115 = 10115,
};
