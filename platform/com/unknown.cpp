/*
 * Tells whether two interface pointers reach one object by comparing their IUnknown identities.
 */
#include "platform/com/unknown.h"

namespace platform::com {

bool same_object(IUnknown* a, IUnknown* b)
{
    if (!a || !b) return a == b;
    Ptr<IUnknown> ia = query<IUnknown>(a);
    Ptr<IUnknown> ib = query<IUnknown>(b);
    return ia && ia == ib;
}

} // namespace platform::com
