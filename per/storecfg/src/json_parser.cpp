#include "configuration_helper/json_parser.h"

#include <nlohmann/json.hpp>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

using daemon_protocol_definitions::daemon_protocol_enum;
using daemon_protocol_definitions::daemon_protocol_map;
using daemon_protocol_definitions::daemon_protocol_text;

namespace {

const nlohmann::json* find_member(const nlohmann::json& value, const std::string& name)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

template <typename T>
T convert_member(const nlohmann::json& value, const std::string& name, T fallback)
{
    const auto* member = find_member(value, name);
    if (member == nullptr) {
        return fallback;
    }
    try {
        return member->get<T>();
    } catch (const nlohmann::json::type_error& error) {
        throw ExceptionDataConversionError(error.what());
    }
}

} // namespace

JsonParser::JsonParser(const std::string& text, Invalid_text invalid) : m_value(std::make_unique<nlohmann::json>())
{
    // One JSON value with nothing but white space after it; a leading UTF-8
    // byte-order mark is skipped by the library.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) {
        *m_value = std::move(parsed);
        m_valid = true;
        return;
    }
    if (!text.empty() && invalid == Invalid_text::logged) {
        get_logger().LogError() << "Invalid JSON string: \"" << text << "\".";
    }
}

JsonParser::~JsonParser() = default;
JsonParser::JsonParser(JsonParser&& other) noexcept = default;

JsonParser::JsonParser(const JsonParser& other)
    : m_value(std::make_unique<nlohmann::json>(other.m_value ? *other.m_value : nlohmann::json())),
      m_valid(other.m_valid)
{}

bool JsonParser::is_valid() const { return m_valid; }

bool JsonParser::has_value(word name) const
{
    return m_value && find_member(*m_value, daemon_protocol_text(name)) != nullptr;
}

std::string JsonParser::get_string(word name) const { return get_string(daemon_protocol_text(name)); }

std::string JsonParser::get_string(const std::string& name) const
{
    if (!m_value) {
        return {};
    }
    return convert_member<std::string>(*m_value, name, std::string());
}

bool JsonParser::get_bool(word name) const
{
    if (!m_value) {
        return false;
    }
    return convert_member<bool>(*m_value, daemon_protocol_text(name), false);
}

double JsonParser::get_double(word name) const
{
    if (!m_value) {
        return 0.0;
    }
    return convert_member<double>(*m_value, daemon_protocol_text(name), 0.0);
}

JsonParser::word JsonParser::get_enum(word name) const
{
    const auto text = get_string(name);
    for (const auto& [value, word_text] : daemon_protocol_map()) {
        if (word_text == text) {
            return value;
        }
    }
    return daemon_protocol_enum::unknown;
}

} // namespace configuration_helper
