// libFuzzer target over the JSON serializer: any text is read or refused
// with SerializationException; a text that is read is written, and that
// text reads back to an equal graph and writes the same bytes again
// (compact and indented alike). A deep copy is equal too. Against
// nlohmann-json's own reading of the same text: what we write holds the
// same document, and we refuse only for the reasons we refuse on purpose.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/serialize/json_serializer.h"

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// nlohmann-json's document of the text, and whether some object in it
// repeats a name (it keeps the last value, we the first).
struct Reference {
    bool parsed = false;
    bool repeated = false;
    nlohmann::json document;
};

Reference reference(const std::string& text)
{
    Reference result;
    std::vector<std::set<std::string>> names;
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::object_start) {
            names.emplace_back();
        } else if (event == nlohmann::json::parse_event_t::object_end) {
            names.pop_back();
        } else if (event == nlohmann::json::parse_event_t::key && !names.back().insert(parsed.get<std::string>()).second) {
            result.repeated = true;
        }
        return true;
    };
    try {
        result.document = nlohmann::json::parse(text, callback);
        result.parsed = true;
    } catch (const nlohmann::json::exception&) {
    }
    return result;
}

bool refused_on_purpose(const std::string& reason)
{
    for (const char* part : {"outside the signed 64-bit range", "nesting deeper", "outside the range of a double",
                             "not an object"}) {
        if (reason.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ara::rest;
    static const serialize::JSONSerializer json;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Reference other = reference(text);
    Pointer<ogm::Object> first;
    try {
        first = json.Deserialize(text);
    } catch (const SerializationException& refused) {
        check(!other.parsed || refused_on_purpose(refused.what()));
        return 0;
    }
    const std::string written = json.Serialize(first);
    check(other.parsed);
    if (!other.repeated) {
        const bool empty_array = other.document.is_array() && other.document.empty();
        check(nlohmann::json::parse(written) == (empty_array ? nlohmann::json::object() : other.document));
    }
    Pointer<ogm::Object> second = json.Deserialize(written);
    check(static_cast<bool>(first) == static_cast<bool>(second));
    check(json.Serialize(second) == written);
    if (first) {
        check(*first == *second);
        Pointer<ogm::Object> copy = ogm::Copy(*first, GetDefaultAllocator());
        check(*copy == *first);
        check(json.Serialize(*copy) == written);
        std::ostringstream indented;
        indented << std::setw(2);
        json.Serialize(indented, first);
        check(json.Serialize(json.Deserialize(indented.str())) == written);
    }
    return 0;
}
