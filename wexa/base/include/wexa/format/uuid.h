#pragma once

// wexa::format::Uuid: a UUID value format, usable wherever the REST stack
// takes an ara::rest::Uuid. The letter case of the text is kept. A text is
// checked against the pattern and parsed before anything is stored, so a
// refused text leaves text, UUID and observer untouched.

#include <string>

#include "ara/rest/uuid.h"
#include "wexa/format/value.h"

namespace wexa::format {

class Uuid : public Value, public ara::rest::Uuid {
public:
    static constexpr const char* re =
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$";

    // The nil UUID, empty text.
    Uuid();
    // Throws std::invalid_argument for a text outside the pattern and
    // ara::rest::InvalidArgumentException "Invalid UUID given: " for one the
    // UUID parser refuses (the empty text included).
    explicit Uuid(const std::string& text);
    explicit Uuid(const ara::rest::Uuid& uuid);

    void SetValue(const std::string& text) override;
    void Update(const ara::rest::ogm::String& text) override;

    using Value::operator==;
    using Value::operator!=;
    using Value::operator<;
    using Value::GetValue;
};

} // namespace wexa::format
