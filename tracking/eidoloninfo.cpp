/*
 * Sets an Eidolon slot's type and derives its limb count from it.
 */
#include "eidoloninfo.h"

namespace Lumo {

void EidolonInfo::setType(int type)
{
    type_ = type;
    // Any type but Teralyst gets six limbs, out-of-range values included.
    limbCount_ = type == Teralyst ? 4 : 6;
}

} // namespace Lumo
