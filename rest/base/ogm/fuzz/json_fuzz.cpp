// libFuzzer target over the JSON serializer: any text is read or refused
// with SerializationException; a text that is read is written, and that
// text reads back to an equal graph and writes the same bytes again
// (compact and indented alike). A deep copy is equal too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ara::rest;
    static const serialize::JSONSerializer json;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Pointer<ogm::Object> first;
    try {
        first = json.Deserialize(text);
    } catch (const SerializationException&) {
        return 0;
    }
    const std::string written = json.Serialize(first);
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
