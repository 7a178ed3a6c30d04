#include "libzvsd/sd_policy.h"

#define ERRNO_ROWS {"errno", BLOBMSG_TYPE_INT32}, {"errno_str", BLOBMSG_TYPE_STRING}

const blobmsg_policy sd_policy_errno[2] = {ERRNO_ROWS};
const blobmsg_policy sd_policy_login[3] = {ERRNO_ROWS, {"os_type", BLOBMSG_TYPE_INT32}};
const blobmsg_policy sd_policy_cert[4] = {ERRNO_ROWS, {"ver", BLOBMSG_TYPE_INT32}, {"cert", BLOBMSG_TYPE_STRING}};
const blobmsg_policy sd_policy_info[3] = {ERRNO_ROWS, {"info", BLOBMSG_TYPE_STRING}};
const blobmsg_policy sd_policy_lsblk[3] = {ERRNO_ROWS, {"lsblk", BLOBMSG_TYPE_STRING}};
const blobmsg_policy sd_policy_fd[3] = {ERRNO_ROWS, {"fd", BLOBMSG_TYPE_INT64}};
const blobmsg_policy sd_policy_read[5] = {ERRNO_ROWS, {"len", BLOBMSG_TYPE_INT32}, {"flags", BLOBMSG_TYPE_INT32},
                                          {"data", BLOBMSG_TYPE_BINARY}};
const blobmsg_policy sd_policy_len[3] = {ERRNO_ROWS, {"len", BLOBMSG_TYPE_INT32}};
const blobmsg_policy sd_policy_seek[3] = {ERRNO_ROWS, {"offset", BLOBMSG_TYPE_INT64}};
const blobmsg_policy sd_policy_sector[7] = {ERRNO_ROWS,
                                            {"type", BLOBMSG_TYPE_INT32},
                                            {"len", BLOBMSG_TYPE_INT64},
                                            {"offset", BLOBMSG_TYPE_INT64},
                                            {"sector_bytes", BLOBMSG_TYPE_INT32},
                                            {"info", BLOBMSG_TYPE_STRING}};
const blobmsg_policy sd_policy_stat[SD_POLICY_STAT_LONG] = {
    ERRNO_ROWS,
    {"type", BLOBMSG_TYPE_INT32},
    {"attrib_mode", BLOBMSG_TYPE_INT32},
    {"uid", BLOBMSG_TYPE_INT32},
    {"gid", BLOBMSG_TYPE_INT32},
    {"len", BLOBMSG_TYPE_INT64},
    {"time_access", BLOBMSG_TYPE_INT64},
    {"time_write", BLOBMSG_TYPE_INT64},
    {"time_create", BLOBMSG_TYPE_INT64},
    {"time_access_ns", BLOBMSG_TYPE_INT32},
    {"time_write_ns", BLOBMSG_TYPE_INT32},
    {"time_create_ns", BLOBMSG_TYPE_INT32},
    {"st_nlink", BLOBMSG_TYPE_INT64},
    {"st_dev", BLOBMSG_TYPE_INT64},
    {"st_rdev", BLOBMSG_TYPE_INT64},
    {"st_ino", BLOBMSG_TYPE_INT64},
    {"st_blksize", BLOBMSG_TYPE_INT64},
    {"st_blocks", BLOBMSG_TYPE_INT64},
};
const blobmsg_policy sd_policy_statfs[9] = {ERRNO_ROWS,
                                            {"flags", BLOBMSG_TYPE_INT32},
                                            {"name_len", BLOBMSG_TYPE_INT32},
                                            {"avail_bytes", BLOBMSG_TYPE_INT64},
                                            {"free_bytes", BLOBMSG_TYPE_INT64},
                                            {"total_bytes", BLOBMSG_TYPE_INT64},
                                            {"fs_name", BLOBMSG_TYPE_STRING},
                                            {"vol_name", BLOBMSG_TYPE_STRING}};
const blobmsg_policy sd_policy_readdir[4] = {ERRNO_ROWS, {"len", BLOBMSG_TYPE_INT32}, {"data", BLOBMSG_TYPE_BINARY}};
const blobmsg_policy sd_policy_ioctl2[3] = {ERRNO_ROWS, {"data", BLOBMSG_TYPE_BINARY}};

#define ROW(name, p) {name, p, (int)(sizeof p / sizeof p[0])}

const sd_policy_row sd_reply_policies[] = {
    ROW("errno", sd_policy_errno),
    ROW("login", sd_policy_login),
    ROW("cert", sd_policy_cert),
    ROW("info", sd_policy_info),
    ROW("lsblk", sd_policy_lsblk),
    ROW("fd", sd_policy_fd),
    ROW("read", sd_policy_read),
    ROW("len", sd_policy_len),
    ROW("seek", sd_policy_seek),
    ROW("sector", sd_policy_sector),
    ROW("stat", sd_policy_stat),
    {"stat_short", sd_policy_stat, SD_POLICY_STAT_SHORT},
    ROW("statfs", sd_policy_statfs),
    ROW("readdir", sd_policy_readdir),
    ROW("ioctl2", sd_policy_ioctl2),
    {nullptr, nullptr, 0},
};
