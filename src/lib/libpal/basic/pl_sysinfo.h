// Filling of the system-information fields of the application descriptor at
// platform start.
#pragma once

// Fills the system information of g_app and sets its sysinfo_ok; returns 1.
// Runs once on the main thread, from pl_init.
int os_sysinfo_init(void);
