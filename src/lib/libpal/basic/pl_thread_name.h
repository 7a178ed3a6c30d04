// The process-wide thread-name table: each thread registers a readable name
// while it runs, stored as "%s_%04x" (the name and a CRC-16 tag of the moment
// it registered), and the log shows it as "<stored>_<kernel thread id>". A
// thread only sets, reads and removes its own entry. The table is created on
// first use; when it cannot be created, names are refused and threads show as
// their bare thread id.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Creates the table; 0, or -1 when it cannot be created (not tried again).
int os_thread_name_init(void);
// Releases the table; a later set or get creates it afresh.
void os_thread_name_exit(void);
// Names the calling thread; 0, or -1 when the table is unavailable. A name
// whose stored form does not fit 64 characters is stored empty.
int os_thread_name_set(const char *name);
// The calling thread's display name: "<stored>_<tid>", or "<tid>" without an
// entry. Returns buf.
char *os_thread_name_get(char *buf, size_t size);
// Removes the calling thread's entry; 0.
int os_thread_name_del(void);

uint32_t os_gettid(void);
uint32_t os_getpid_raw(void);
