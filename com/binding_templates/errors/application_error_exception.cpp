/*
 * Gives Application_error_exception's defaulted destructor its out-of-line definition.
 */
#include "oz/com/cpp_binding/application_error_exception.h"

namespace oz::com::cpp_binding {

Application_error_exception::~Application_error_exception() = default;

} // namespace oz::com::cpp_binding
