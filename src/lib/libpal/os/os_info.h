// Machine identification: the kernel identification text, the MAC addresses
// and the active IPv4 address.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/memory/vec.h"

// "%s %s %s %s %s " of the uname system name, node name, release, version and
// machine (an empty sixth field, so the text ends with a blank): 0, or -1.
int os_get_info(char *buf, size_t size);
// The bytes as a big-endian number; 0 for a count outside 6..8.
uint64_t os_mac_to_u64(const uint8_t *bytes, int count);
// "%02x:%02x:%02x:%02x:%02x:%02x" into six bytes: 0, or -1.
int os_mac_parse(const char *text, uint8_t mac[6]);
// The MAC numbers of /sys/class/net in directory order (all-zero addresses
// dropped) as a vec_u64 (vec_u64_free), or NULL when the list cannot be read.
vec_t *os_mac_list(void);
// 0 and the first IPv4 address that is not 127.0.0.1, or -1.
int os_adapter_get_active_ip(char *buf, size_t size);

// ---- Identification texts ----------------------------------------------------

// os_get_info trimmed, computed once (shared static text).
const char *os_get_info_str(void);
// The first MAC number after sorting by order (0 as listed, 1 ascending,
// 2 descending); 0 when there is none.
uint64_t os_mac_first_u64(int order);
uint64_t os_get_mac_u64(void);
uint64_t os_mac_min_u64(void);
uint64_t os_mac_max_u64(void);
// "%llx" of os_get_mac_u64 (shared static text).
const char *os_mac_id_cstr(void);
// The MD5 hex of the text, a tab and the MD5 hex of os_mac_id_cstr (shared
// static text).
const char *os_machine_md5(const char *text);
int os_get_active_ip(char *buf, size_t size);
