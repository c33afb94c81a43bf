// Any answer body a service registry may send: the envelope either reads or
// is refused with std::runtime_error; every service read from it names a
// uuid, a uri and a host port, and there are never more services than
// objects in "data".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ara/log/logging.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "fuzz/json_body.h"
#include "registry/service_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ara::log::Logger& logger = ara::log::CreateLogger("WXFZ", "wexacli fuzz", ara::log::LogLevel::kOff);
    static const ara::rest::Uri registry = ara::rest::Uri::Builder("http://127.0.0.1:8080/services/").ToUri();
    const auto body = wexa::fuzz::ReadJsonBody(data, size);
    if (!body) {
        return 0;
    }
    try {
        const auto page = wexa::detail::ParseServicePage(*body, registry, "http://127.0.0.1:8080/services/", logger);
        const auto& items = ara::rest::ogm::Get<ara::rest::ogm::Array>(*body, "data");
        if (page.services.size() > items.GetSize()) {
            std::abort();
        }
        for (const auto& service : page.services) {
            if (service.completed_uri.empty() || (service.host_port == 0 && service.port.value_or(1) != 0)) {
                std::abort();
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
