#pragma once

#include <memory>

namespace oz::com {
class Strand;
} // namespace oz::com

namespace oz::com::cpp_binding::proxy::detail {

// A strand on the runtime's consumer pool that keeps the pools alive for as
// long as it lives: a proxy or a find may outlive the runtime's last holder,
// and its strand must not then reach a pool that is gone.
std::shared_ptr<oz::com::Strand> make_consumer_strand();

} // namespace oz::com::cpp_binding::proxy::detail
