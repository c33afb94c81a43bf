#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "configuration_helper/daemon_protocol_definitions.h"

namespace configuration_helper {

// A member whose JSON type does not fit the requested type; carries the JSON
// library's type-error text.
class ExceptionDataConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one received protocol message. A text that is not exactly one JSON
// value (an empty text included), or that nests deeper than 32 levels,
// gives an invalid parser whose getters all return their defaults. Only
// what a message may carry is kept: the members of its top-level object
// that a word names, and of a member holding an object or array only its
// type, so that what a message costs to hold stays within its text's size
// (each value parsed costs several times its text).
class JsonParser {
public:
    using word = daemon_protocol_definitions::daemon_protocol_enum;
    // Whether a text that is not JSON is logged (with the text itself).
    enum class Invalid_text { logged, quiet };

    explicit JsonParser(const std::string& text, Invalid_text invalid = Invalid_text::logged);
    ~JsonParser();
    JsonParser(JsonParser&& other) noexcept;
    JsonParser(const JsonParser& other);
    JsonParser& operator=(const JsonParser&) = delete;

    bool is_valid() const;

    // True when the message has the member, whatever its JSON type.
    bool has_value(word name) const;

    // Defaults ("", false, 0.0) for a missing member;
    // ExceptionDataConversionError for a member of another JSON type.
    std::string get_string(word name) const;
    std::string get_string(const std::string& name) const;
    bool get_bool(word name) const;
    double get_double(word name) const;

    // The word whose text the string member holds; word::unknown when none.
    word get_enum(word name) const;

private:
    std::unique_ptr<nlohmann::json> m_value;
    bool m_valid = false;
};

} // namespace configuration_helper
