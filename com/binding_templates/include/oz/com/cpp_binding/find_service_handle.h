#pragma once

#include <cstdint>
#include <memory>

#include "nx/com/runtime/service_finder.h"

namespace oz::com {
class Strand;
} // namespace oz::com

namespace oz::com::cpp_binding {

// One running find of a proxy class. Copies share the find; releasing the
// last copy's subscription ends it.
struct Find_service_handle {
    std::int32_t id{0};
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle> subscription;
    std::shared_ptr<oz::com::Strand> strand;
};

} // namespace oz::com::cpp_binding
