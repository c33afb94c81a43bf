#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "configuration_helper/daemon_protocol_definitions.h"

namespace configuration_helper {

// Builds one protocol message: a JSON object whose members are named by
// protocol words. Setting a member twice keeps the second value.
class JsonGenerator {
public:
    using word = daemon_protocol_definitions::daemon_protocol_enum;

    // A message with the single string member name = value (both word texts),
    // e.g. ("Command", "IsReadOnly") or ("Response", "Ok").
    JsonGenerator(word name, word value);
    ~JsonGenerator();
    JsonGenerator(const JsonGenerator& other);
    JsonGenerator& operator=(const JsonGenerator&) = delete;

    void append_pair(word name, const std::string& value);
    void append_pair(word name, const char* value);
    void append_pair(word name, double value);
    void append_pair(word name, bool value);
    void append_pair(const std::string& name, const std::string& value);

    // The compact message text (members in byte order of their names, no
    // white space). Raises the JSON library's type error 316 when a string is
    // not valid UTF-8.
    std::string get_json() const;

private:
    std::unique_ptr<nlohmann::json> m_value;
};

} // namespace configuration_helper
