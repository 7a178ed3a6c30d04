#include "libconf/conf.h"
#include "liblog/liblog.h"

namespace {

void *reader_load(const char *file)
{
    return conf_load(file);
}

void *reader_load_str(const char *text, int id)
{
    return conf_load_str(text, id);
}

const char *reader_get(void *conf, const char *section, const char *key, const char *def)
{
    return conf_get(static_cast<conf_t *>(conf), section, key, def);
}

int reader_close(void *conf)
{
    return conf_close(static_cast<conf_t *>(conf));
}

const log2_conf_reader k_reader = {reader_load, reader_load_str, reader_get, reader_close};

} // namespace

const log2_conf_reader *conf_log2_reader(void)
{
    return &k_reader;
}
