#include "dcm/service_handler/service_handler_factory.h"

namespace oz::dm::dcm::service_handler {

// Each built-in handler of a service identifier is added here as one case
// that builds its acceptance (std::make_unique<acceptance::Acceptance>(dcm,
// sid)) and the objects it owns from `resources`.
Handler_ptr create_builtin_handler(std::uint8_t sid, const nlohmann::json& dcm, Handler_resources& resources)
{
    (void)dcm;
    (void)resources;
    switch (sid) {
    default:
        return nullptr;
    }
}

} // namespace oz::dm::dcm::service_handler
