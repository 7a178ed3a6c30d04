#include "libpal/tframe/app.h"

app_desc_t g_app;
