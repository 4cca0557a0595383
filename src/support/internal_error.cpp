/*
 * Throws for a broken invariant, so control never returns here.
 */
#include "support/internal_error.h"

namespace brimsel {

void internal_error(const std::string& what) { throw InternalError(what); }

}  // namespace brimsel
