// Parses arbitrary text into every kind of property value: a refused text
// leaves the value as it was, an accepted one is valid for its value and
// parses again to an equal value. A reference accepted from text renders an
// identity that names the same object again.

#include "sfw/data/Data/Base/PropertyValueArray.h"
#include "sfw/data/Data/Base/PropertyValueString.h"
#include "sfw/data/Data/Base/PropertyValues.h"
#include "sfw/data/Data/XObjectReference.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace Wexa::Data::Base;

template <typename V>
void check(V value, const std::string& text)
{
    const V before(value);
    const bool valid = value.isValidStringValue(text);
    if (value.setValueFromString(text) != valid) {
        std::abort();
    }
    if (!valid) {
        if (!(value == before)) {
            std::abort();
        }
        return;
    }
    if (!value.isValidValue(value.getValue()) || !value.equalsStringValue(value.toString())) {
        std::abort();
    }
    V again(before);
    if (!again.setValueFromString(value.toString()) || !(again == value)) {
        std::abort();
    }
}

void checkReference(const std::string& text)
{
    Wexa::Data::XObjectReference reference;
    const bool valid = reference.isValidStringValue(text);
    if (reference.setValueFromString(text) != valid) {
        std::abort();
    }
    if (!valid) {
        if (!reference.isNull()) {
            std::abort();
        }
        return;
    }
    const std::string shown = reference.toString();
    Wexa::Data::XObjectReference again;
    if (!again.setValueFromString(shown) || !(again == reference) || !reference.equalsStringValue(shown)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(PropertyValueBoolean(), text);
    check(PropertyValueNumberBase<int64_t>(0, -1000, 1000, {}), text);
    check(PropertyValueNumberBase<int64_t>(), text);
    check(PropertyValueUuid(), text);
    check(PropertyValueString("2024-01-01", PropertyValueString::STRING_FORMAT_DATETIME), text);
    check(PropertyValueString("v1", PropertyValueString::STRING_FORMAT_VERSION), text);
    check(PropertyValueEnum(PropertyValueEnum::EnumValues{"off", "on"}), text);
    check(PropertyValueArray<PropertyValueString>(), text);
    check(PropertyValueArray<PropertyValueFormatedString<PropertyValueString::STRING_FORMAT_SERVICECATEGORY>>(), text);
    PropertyValueUri uri(std::string("/x"));
    uri.setValueFromString(text);
    checkReference(text);
    return 0;
}
