// Address lock-out of the accepting side: after `fail_limit` failed logins
// from one address, its logins are refused for `lock_minutes`; a successful
// login forgets the address. Logins and failures can also be written to a
// text log. All operations take the table's mutex.
#pragma once

#include <stdint.h>

#include "libpwd/libpwd.h"

int ipcheck_init(const libpwd_conf_t *conf);
int ipcheck_exit(void);
// 0 allowed, 2 locked out (reason in err, LIBPWD_ERR_SIZE bytes or NULL).
int ipcheck_check(const char *addr, char *err);
void ipcheck_login_ok(const char *addr, const char *user);
void ipcheck_login_fail(const char *addr, const char *user);
// The clock of the lock-out times (monotonic ms); NULL restores os_mono_ms.
void ipcheck_set_clock(uint64_t (*now)(void));
