#pragma once

#include <functional>
#include <list>

namespace oz::com::cpp_binding::skeleton {

// The checks that fields register to refuse an offer while they are not
// ready. Filled while the skeleton is built, run on the offering thread; no
// lock of its own.
class Field_handler {
public:
    void register_offer_cond_check(std::function<void()>&& check);
    // Runs the checks in registration order; the first exception ends the run
    // and propagates (std::bad_function_call for an empty check).
    void run_offer_cond_checks();

private:
    std::list<std::function<void()>> m_checks;
};

} // namespace oz::com::cpp_binding::skeleton
