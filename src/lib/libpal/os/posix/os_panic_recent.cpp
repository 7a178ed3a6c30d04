// The logger's recent-lines text for the panic report. Kept apart from the
// logger's header: the text is taken when the logger provides it, and is
// empty otherwise.
struct log2_t;
__attribute__((weak)) const char *log2_get_recent(log2_t *h);

const char *os_panic_recent_log(void)
{
    const char *t = log2_get_recent ? log2_get_recent(nullptr) : nullptr;
    return t ? t : "";
}
