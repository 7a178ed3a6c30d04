// System information and device queries: kernel, distribution and
// architecture names, host name, boot time, memory, local time, program
// look-up through PATH, MAC addresses and interface addresses, file-system
// type names, volume sizes and mount look-ups, disk models, byte-range locks
// and thin wrappers over the system library.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "libpal/memory/vec.h"
#include "libpal/os/os_stat.h"

typedef struct os_volume_info {
    uint32_t zero;          // 0
    uint32_t max_name;      // longest file name (255 when not reported)
    uint32_t reserved[2];   // not set here
    uint64_t avail_bytes;
    uint64_t free_bytes;
    uint64_t total_bytes;
    char type[16];          // os_fs_type name
    char label[256];        // volume label, or empty
} os_volume_info;

// statvfs fills the portable file-system statistics record.
typedef pl_statfs_rec os_statvfs_rec;

typedef struct os_systemtime_rec {
    uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
} os_systemtime_rec;

// Kernel identification "sys node release version machine " (the sixth
// field is empty); 0 or -1.
int os_get_info(char *buf, size_t size);
// Cached; "unkown linux" when no release file tells.
const char *os_get_distribution(void);
// The distribution text of the given release files (NULL: skipped) into buf.
char *os_distribution_read(const char *lsb_release, const char *redhat_release, char *buf, size_t size);
// Cached uname machine name ("x86" for i?86); "unkown" on failure.
const char *os_get_arch(void);
// The architecture text of a machine name into buf.
char *os_arch_map(const char *machine, char *buf, size_t size);
uint64_t os_info_get_mac_id(void);
// The host name, or "none" for an empty one or "(none)".
char *os_get_hostname(char *buf, size_t size);
uint64_t os_get_boot_time(void);
int64_t os_get_phys_mem(void);
const char *os_mem_info_str(void);
uint64_t os_get_free_mem(void);

struct tm *os_localtime(int64_t sec);
int64_t os_mktime(struct tm *tm);
int64_t os_timegm(struct tm *tm);
uint32_t os_date_u32(void);
int os_systemtime(os_systemtime_rec *rec);

// The program's resolved path (buffer of 4096 bytes); -1 with the name
// copied when it is found nowhere.
int os_which(const char *name, char *buf);
// The command line with its program resolved through PATH.
int os_cmd_resolve(const char *cmdline, char *buf);

// Bytes (6 to 8) as a big-endian number; 0 for another count.
uint64_t os_mac_to_u64(const uint8_t *bytes, int count);
// "xx:xx:xx:xx:xx:xx" into six bytes; 0, or -1.
int os_mac_parse(const char *text, uint8_t out[6]);
// The machine's MAC numbers (vec_u64, directory order of /sys/class/net,
// all-zero addresses dropped), or NULL.
vec_t *os_mac_list(void);
// The MAC numbers of the interfaces that are up (vec_u64), or NULL.
vec_t *os_mac_get_all2(void);
int os_adapter_get_active_ip(char *buf, size_t size);
int os_adapter_show(void);

// The type name of a statfs magic number; "UNKOWN" when not listed.
const char *os_fs_type(uint32_t magic);
int os_get_volume_info(const char *path, os_volume_info *info);
int os_path_mount_dir(const char *path, char *buf);
int os_path_existing(const char *path, char *buf);
int os_statvfs(const char *path, os_statvfs_rec *rec);
// The same of an open descriptor (an O_PATH one too).
int os_statvfs_fd(int fd, os_statvfs_rec *rec);
// The disk model of an open device; 0, the buffer empty when nothing told.
int os_dev_get_model(int fd, char *buf, size_t size, const char *dev_path);
int os_dev_get_model_imp(int fd, char *buf, size_t size, const char *dev_path);
// Field "mnt_dir" or "mnt_type" of the device's mount entry; 0 or -1.
int os_dev_get_mount(const char *dev, const char *field, char *buf, size_t size);
// Directory put in front of "/sys/block", "/proc/mtd" and "/proc/cmdline"
// by the model queries ("" by default); lets tests supply those files.
void os_dev_info_set_root(const char *root);

enum {
    OS_FILE_LOCK_READ = 0x01,    // low four bits 1: shared; otherwise exclusive
    OS_FILE_LOCK_NOWAIT = 0x10,  // fail at once instead of waiting
};
int os_file_lock(int fd, unsigned flags, uint64_t start, uint64_t len);
int os_file_unlock(int fd, uint64_t start, uint64_t len);

int os_access(const char *path, int mode);
FILE *os_fopen(const char *path, const char *mode);
FILE *os_fopen2(const char *path, const char *mode);
char *os_getcwd(char *buf, size_t size);
int os_chdir(const char *path);
