// Conversions between the open-flag families: create-file style access and
// disposition, the portable open-style flags, the kernel's O_ flags, option
// words, and the pflags that the backends read.
#include <fcntl.h>
#include <string.h>
#include <strings.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file_flag"

namespace {

constexpr uint32_t k_generic_read = 0x80000000u;
constexpr uint32_t k_generic_write = 0x40000000u;
constexpr uint32_t k_generic_execute = 0x20000000u;

// Portable open-style bits beside the access mode and their kernel values.
struct oflag_row {
    int pl;
    int os;
};
constexpr oflag_row k_oflags[] = {
    {PL_O_CREAT, O_CREAT},         {PL_O_APPEND, O_APPEND},     {PL_O_TRUNC, O_TRUNC},
    {PL_O_DIRECT, O_DIRECT},       {PL_O_EXCL, O_EXCL},         {PL_O_NOFOLLOW, O_NOFOLLOW},
    {PL_O_NONBLOCK, O_NONBLOCK},   {PL_O_SYNC, O_SYNC},         {PL_O_DIRECTORY, O_DIRECTORY},
    {PL_O_CLOEXEC, O_CLOEXEC},     {PL_O_LARGEFILE, O_LARGEFILE},
};

} // namespace

uint32_t os_file_access2pf(uint32_t access, uint32_t disposition)
{
    uint32_t pf = 0;
    const bool rd = access & (k_generic_read | k_generic_execute);
    const bool wr = access & k_generic_write;
    if (rd && wr)
        pf = OS_PF_RDWR;
    else if (rd)
        pf = OS_PF_READ;
    else if (wr)
        pf = OS_PF_WRITE;
    switch (disposition) {
    case 1: // create new
    case 4: // open always
        pf |= OS_PF_CREATE;
        break;
    case 2: // create always
        pf |= OS_PF_CREATE | OS_PF_TRUNC;
        break;
    case 5: // truncate existing
        pf |= OS_PF_TRUNC;
        break;
    default:
        break;
    }
    return pf;
}

uint32_t os_file_oflag2pf(int flags)
{
    uint32_t pf = OS_PF_OFLAG;
    switch (flags & PL_O_ACCMODE) {
    case PL_O_RDONLY: pf |= OS_PF_READ; break;
    case PL_O_WRONLY: pf |= OS_PF_WRITE; break;
    case PL_O_RDWR: pf |= OS_PF_RDWR; break;
    default: break;
    }
    if (flags & PL_O_CREAT)
        pf |= OS_PF_CREATE;
    if (flags & PL_O_APPEND)
        pf |= OS_PF_APPEND;
    if (flags & PL_O_TRUNC)
        pf |= OS_PF_TRUNC;
    if (flags & PL_O_DIRECT)
        pf |= OS_PF_DIRECT;
    if (flags & PL_O_SYNC)
        pf |= OS_PF_SYNC;
    return pf;
}

int os_oflag2pf(int oflags)
{
    int pl = 0;
    switch (oflags & O_ACCMODE) {
    case O_WRONLY: pl = PL_O_WRONLY; break;
    case O_RDWR: pl = PL_O_RDWR; break;
    default: pl = PL_O_RDONLY; break;
    }
    for (const auto &r : k_oflags)
        if (r.os != 0 && (oflags & r.os) == r.os)
            pl |= r.pl;
    // O_SYNC includes O_DSYNC's bit; a plain O_DSYNC counts as synchronous.
    if (oflags & O_DSYNC)
        pl |= PL_O_SYNC;
    return pl;
}

int os_pf2oflag(int flags)
{
    int os = 0;
    switch (flags & PL_O_ACCMODE) {
    case PL_O_WRONLY: os = O_WRONLY; break;
    case PL_O_RDWR: os = O_RDWR; break;
    default: os = O_RDONLY; break;
    }
    for (const auto &r : k_oflags)
        if (flags & r.pl)
            os |= r.os;
    return os;
}

uint32_t os_sflag2pf(char *text)
{
    uint32_t pf = 0;
    if (!text)
        return 0;
    char *save = nullptr;
    for (char *w = strtok_r(text, ",.-", &save); w; w = strtok_r(nullptr, ",.-", &save)) {
        if (strcasecmp(w, "rw") == 0)
            pf = (pf & ~(OS_PF_READ | OS_PF_WRITE | OS_PF_RDWR)) | OS_PF_RDWR;
        else if (strcasecmp(w, "readonly") == 0)
            pf = (pf & ~(OS_PF_READ | OS_PF_WRITE | OS_PF_RDWR)) | OS_PF_READ;
        else if (strcasecmp(w, "direct") == 0)
            pf |= OS_PF_DIRECT;
        else if (strcasecmp(w, "sync") == 0)
            pf |= OS_PF_SYNC;
        else if (strcasecmp(w, "vss") == 0)
            pf |= OS_PF_VSS;
        else
            LOGW("flags=[%s] not support\n", w);
    }
    return pf;
}
