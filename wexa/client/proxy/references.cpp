// Reduction of references to their Uri text for bodies sent to a server.
#include <exception>
#include <string>
#include <utility>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "wexa/xobject.h"

namespace wexa {

namespace {

namespace ogm = ara::rest::ogm;

bool is_reference(const ogm::Value& value)
{
    if (value.GetType() != ogm::kObject) {
        return false;
    }
    const auto& object = static_cast<const ogm::Object&>(value);
    return object.HasField("id") && object.HasField("name") && object.HasField("uri");
}

ara::rest::Pointer<ogm::Value> uri_text_of(const ogm::Value& reference)
{
    const auto& object = static_cast<const ogm::Object&>(reference);
    return ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::String>(
        ara::rest::GetDefaultAllocator(), ogm::Get<ogm::String>(object, "uri").GetValue()));
}

// A reference becomes its Uri text; every other element is kept as it is
// (not looked into), so an array of other content reaches the server whole.
ara::rest::Pointer<ogm::Value> reduced_array(const ogm::Array& array)
{
    auto* allocator = ara::rest::GetDefaultAllocator();
    auto reduced = ara::rest::MakePointer<ogm::Array>(allocator);
    for (const auto& element : array) {
        if (!element) {
            continue;
        }
        if (is_reference(*element)) {
            reduced->Append(uri_text_of(*element));
        } else {
            reduced->Append(ogm::Copy<ogm::Value>(*element, allocator));
        }
    }
    return ara::rest::Pointer<ogm::Value>(std::move(reduced));
}

} // namespace

ara::rest::Pointer<ogm::Object> XObject::HandleReferences(const ogm::Object& object)
{
    auto* allocator = ara::rest::GetDefaultAllocator();
    auto copy = ogm::Copy(object, allocator);
    // The copy keeps the order and the empty slots: index i is field i.
    std::size_t index = 0;
    for (auto field = object.begin(); field != object.end(); ++field, ++index) {
        if (!*field || (*field)->GetValue() == nullptr) {
            continue;
        }
        try {
            const ogm::Value& value = *(*field)->GetValue();
            ara::rest::Pointer<ogm::Value> replacement;
            if (is_reference(value)) {
                replacement = uri_text_of(value);
            } else if (value.GetType() == ogm::kArray) {
                replacement = reduced_array(static_cast<const ogm::Array&>(value));
            } else {
                continue;
            }
            copy->Replace(copy->begin() + static_cast<long>(index),
                          ara::rest::MakePointer<ogm::Field>(allocator, (*field)->GetName(), std::move(replacement)));
        } catch (const std::exception& error) {
            // A reference whose "uri" is no text stays as it was.
            ara::log::CreateLogger("WEXA", "NX WEXA").LogError()
                << "Failed to call Visit. Visitor throws, details:" << error.what();
        }
    }
    return copy;
}

} // namespace wexa
