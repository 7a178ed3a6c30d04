// Front end of the readiness poller: argument checks, then the backend slot.
#include "libpal/os/poller.h"

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/poller"

os_poller *os_poller_init(uintptr_t user)
{
    os_poller *poller = os_poller_select_init();
    if (!poller)
        return nullptr;
    poller->user = user;
    return poller;
}

uintptr_t os_poller_priv(const os_poller *poller)
{
    return poller ? poller->user : 0;
}

int os_poller_type(const os_poller *poller)
{
    return poller ? poller->type : 0;
}

int os_poller_support(const os_poller *poller, uint32_t caps)
{
    return poller && (poller->caps & caps) == caps;
}

int os_poller_insert(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user)
{
    PL_CHECK(poller && poller->insert && object, 0);
    PL_CHECK(object->type != OS_POLLER_OBJECT_PROC, 0);
    return poller->insert(poller, object, events, user);
}

int os_poller_remove(os_poller *poller, const os_poller_object *object)
{
    PL_CHECK(poller && poller->remove && object, 0);
    PL_CHECK(object->type != OS_POLLER_OBJECT_PROC, 0);
    return poller->remove(poller, object);
}

int os_poller_modify(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user)
{
    PL_CHECK(poller && poller->modify && object, 0);
    PL_CHECK(object->type != OS_POLLER_OBJECT_PROC, 0);
    return poller->modify(poller, object, events, user);
}

int os_poller_wait(os_poller *poller, os_poller_cb func, int timeout_ms)
{
    PL_CHECK(poller && poller->wait && func, -1);
    return poller->wait(poller, func, timeout_ms);
}

int os_poller_spak(os_poller *poller)
{
    PL_CHECK(poller, 0);
    return poller->spak ? poller->spak(poller) : 0;
}

int os_poller_kill(os_poller *poller)
{
    PL_CHECK(poller, 0);
    return poller->kill ? poller->kill(poller) : 0;
}

int os_poller_attach(os_poller *poller)
{
    PL_CHECK(poller, 0);
    return poller->attach ? poller->attach(poller) : 0;
}

void os_poller_exit(os_poller *poller)
{
    PL_CHECK(poller, );
    if (poller->kill)
        poller->kill(poller);
    if (poller->exit)
        poller->exit(poller);
}
