// Reply policies of the remote-volume commands: one constant table per reply
// shape, each beginning with "errno" (int32) and "errno_str" (string).
#pragma once

#include "libzvsd/blobmsg.h"

// Slots every reply policy shares.
enum {
    SD_SLOT_ERRNO = 0,
    SD_SLOT_ERRNO_STR = 1,
};

// Status fields of the stat replies: the long form has all rows, the short
// form (servers before 1.5.3) the first SD_POLICY_STAT_SHORT.
enum {
    SD_POLICY_STAT_LONG = 19,
    SD_POLICY_STAT_SHORT = 10,
};

extern const blobmsg_policy sd_policy_errno[2];   // no fields of their own
extern const blobmsg_policy sd_policy_login[3];   // os_type (command 1)
extern const blobmsg_policy sd_policy_cert[4];    // ver, cert (command 90)
extern const blobmsg_policy sd_policy_info[3];    // info (command 4)
extern const blobmsg_policy sd_policy_lsblk[3];   // lsblk (command 3)
extern const blobmsg_policy sd_policy_fd[3];      // fd (commands 10, 24, 25, 41)
extern const blobmsg_policy sd_policy_read[5];    // len, flags, data (commands 12, 29)
extern const blobmsg_policy sd_policy_len[3];     // len (commands 9, 13, 30, 50)
extern const blobmsg_policy sd_policy_seek[3];    // offset (command 15)
extern const blobmsg_policy sd_policy_sector[7];  // type, len, offset, sector_bytes, info (19)
extern const blobmsg_policy sd_policy_stat[SD_POLICY_STAT_LONG]; // (6, 7, 21, 26, 28)
extern const blobmsg_policy sd_policy_statfs[9];  // (command 5)
extern const blobmsg_policy sd_policy_readdir[4]; // len, data (commands 42, 44)
extern const blobmsg_policy sd_policy_ioctl2[3];  // data (command 8)

struct sd_policy_row {
    const char *name;
    const blobmsg_policy *policy;
    int count;
};

// Every reply policy (the stat policy in both forms), ended by a NULL name.
extern const sd_policy_row sd_reply_policies[];
