/*
 * Collects checks and runs them in registration order; one that throws ends the run and its
 * exception propagates.
 */
#include "oz/com/cpp_binding/skeleton/field_handler.h"

namespace oz::com::cpp_binding::skeleton {

void Field_handler::register_offer_cond_check(std::function<void()>&& check) { m_checks.push_back(std::move(check)); }

void Field_handler::run_offer_cond_checks()
{
    for (const auto& check : m_checks) {
        check();
    }
}

} // namespace oz::com::cpp_binding::skeleton
