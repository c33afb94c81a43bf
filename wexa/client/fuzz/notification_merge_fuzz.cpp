// Any notification a resource may get: its "data" applied as the resource's
// proxies do (an array merged into the element list, an object applied to
// the resource). The list then holds every object once, no more elements
// than the array named, each with the resource as parent, and every element
// that left it is marked deleted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/visit.h"
#include "fuzz/json_body.h"
#include "wexa/resource.h"

namespace {

std::shared_ptr<wexa::Resource> resource_with_two_doors()
{
    auto resource = ara::rest::MakeSharedPointer<wexa::Resource>(
        nullptr, ara::rest::Uuid("00000000-0000-4000-8000-000000000001"),
        ara::rest::Uri::Builder("http://127.0.0.1:8080/svc/doors").ToUri(), "doors");
    for (int i = 0; i < 2; ++i) {
        const std::string id = "00000000-0000-4000-8000-00000000001" + std::to_string(i);
        auto element = resource->MakeElement(ara::rest::Uuid(id),
                                             ara::rest::Uri::Builder("http://127.0.0.1:8080/svc/doors/" + id).ToUri(),
                                             "door" + std::to_string(i));
        element->SetNew(false);
        element->SetParent(resource);
        resource->Insert(element);
    }
    return resource;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto message = wexa::fuzz::ReadJsonBody(data, size);
    if (!message) {
        return 0;
    }
    const auto resource = resource_with_two_doors();
    const auto before = resource->GetChildren();
    const auto field = message->Find("data");
    if (field == message->end() || !*field || (*field)->GetValue() == nullptr) {
        return 0;
    }
    std::size_t named = 0;
    ara::rest::ogm::Visit(
        *(*field)->GetValue(), [&](const ara::rest::ogm::Object& object) { resource->Update(object); },
        [&](const ara::rest::ogm::Array& array) {
            named = array.GetSize();
            resource->Update(array);
        });
    const auto after = resource->GetChildren();
    std::set<const wexa::Element*> seen;
    for (const auto& element : after) {
        if (!element || !seen.insert(element.get()).second) {
            std::abort();
        }
    }
    if ((*field)->GetValue()->GetType() == ara::rest::ogm::kArray) {
        if (after.size() > named) {
            std::abort();
        }
        // Every element of the list is the resource's; every one it had
        // and lost is marked deleted.
        for (const auto& element : after) {
            if (element->GetParent() != resource) {
                std::abort();
            }
        }
        for (const auto& old : before) {
            if (seen.count(old.get()) == 0 && !old->IsDeleted()) {
                std::abort();
            }
        }
    } else if (after.size() != before.size()) {
        std::abort();
    }
    return 0;
}
