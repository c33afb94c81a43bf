#include "ara/rest/exception.h"

namespace ara::rest {

// Defined although pure: the kinds' destructors call it.
RestException::~RestException() = default;

} // namespace ara::rest
