/*
 * Builds a message as one JSON object held on the heap and prints it as text. The constructor sets
 * the first member, later calls add members or replace those of the same name, and get_json
 * serialises the result.
 */
#include "configuration_helper/json_generator.h"

#include <nlohmann/json.hpp>

namespace configuration_helper {

using daemon_protocol_definitions::daemon_protocol_text;

JsonGenerator::JsonGenerator(word name, word value) : m_value(std::make_unique<nlohmann::json>())
{
    (*m_value)[daemon_protocol_text(name)] = daemon_protocol_text(value);
}

JsonGenerator::~JsonGenerator() = default;

JsonGenerator::JsonGenerator(const JsonGenerator& other)
    : m_value(std::make_unique<nlohmann::json>(other.m_value ? *other.m_value : nlohmann::json()))
{}

void JsonGenerator::append_pair(word name, const std::string& value) { (*m_value)[daemon_protocol_text(name)] = value; }

// Needed for literals: without this overload a `const char*` would convert to bool rather than to
// std::string, and the member would print as true. The pointer must not be null.
void JsonGenerator::append_pair(word name, const char* value)
{
    (*m_value)[daemon_protocol_text(name)] = std::string(value);
}

void JsonGenerator::append_pair(word name, double value) { (*m_value)[daemon_protocol_text(name)] = value; }

void JsonGenerator::append_pair(word name, bool value) { (*m_value)[daemon_protocol_text(name)] = value; }

void JsonGenerator::append_pair(const std::string& name, const std::string& value) { (*m_value)[name] = value; }

std::string JsonGenerator::get_json() const
{
    // Without a tree to print, the text is JSON's null.
    if (!m_value) {
        return "null";
    }
    // Compact, members in byte order of their names (nlohmann's default
    // object is a std::map), strict UTF-8 check.
    return m_value->dump();
}

} // namespace configuration_helper
