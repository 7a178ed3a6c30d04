// Start and stop of the platform layer.
#pragma once

int pl_init(void);
int pl_exit(void);
