// Any answer body of a resource's element list: the page either reads or is
// refused with std::runtime_error; every element read from it is a direct
// object of "data" with an id, a name and a Uri completed from the
// resource's, and there are never more elements than objects in "data".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "fuzz/json_body.h"
#include "resource/element_list.h"
#include "wexa/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto body = wexa::fuzz::ReadJsonBody(data, size);
    if (!body) {
        return 0;
    }
    const auto resource = ara::rest::MakeSharedPointer<wexa::Resource>(
        nullptr, ara::rest::Uuid("00000000-0000-4000-8000-000000000001"),
        ara::rest::Uri::Builder("http://127.0.0.1:8080/svc/doors").ToUri(), "doors");
    for (const bool reuse : {false, true}) {
        try {
            const auto page = wexa::detail::ParseElementPage(*resource, *body, "http://127.0.0.1:8080/svc/doors/", reuse);
            const auto& items = ara::rest::ogm::Get<ara::rest::ogm::Array>(*body, "data");
            if (page.items.size() > items.GetSize()) {
                std::abort();
            }
            for (const auto& element : page.items) {
                if (!element || element->GetParent() != resource || !element->GetUri().HasHost() ||
                    element->GetUuid().IsNull()) {
                    std::abort();
                }
            }
            if (page.link.next_offset && !page.link.has_next) {
                std::abort();
            }
            resource->Merge(page.items);
        } catch (const std::runtime_error&) {
        } catch (const ara::rest::RestException&) {
            // A "data" of another kind than an array.
        }
    }
    return 0;
}
