/*
 * Holds a text that must match a pattern compiled at construction, and tells an observer after
 * each successful change.
 */
#include "wexa/format/value.h"

#include <ostream>
#include <stdexcept>

#include "ara/rest/ogm/scalars.h"
#include "formats/pattern.h"

namespace wexa::format {

// Compiled from m_pattern because regex has been moved from by then; m_pattern must therefore be
// initialised first.
Value::Value(std::string regex) : m_pattern(std::move(regex)), m_compiled(detail::CompilePattern(m_pattern)) {}

Value::Value(const std::string& value, std::string regex) : Value(std::move(regex))
{
    Value::SetValue(value);
}

Value::~Value() {}

void Value::Validate(const std::string& text) const
{
    // Without a compiled pattern any text of any length passes, and the empty text passes every
    // pattern.
    if (!m_compiled || text.empty()) {
        return;
    }
    // Checked before matching to bound the matcher's recursion; the message gives the length, not
    // the text.
    if (text.size() > kMaxTextLength) {
        throw std::invalid_argument("Value of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                                    std::to_string(kMaxTextLength) + " bytes of allowed regex " + m_pattern);
    }
    if (!m_compiled->Matches(text)) {
        throw std::invalid_argument("Value " + text + " does not match with allowed regex " + m_pattern);
    }
}

void Value::SetValue(const std::string& text)
{
    Validate(text);
    m_value = text;
    // Comes after the store, so an observer calling GetValue reads the new text.
    Notify(text);
}

std::string Value::GetValue() const { return m_value; }

void Value::Update(const ara::rest::ogm::String& text) { SetValue(text.GetValue()); }

ara::rest::Pointer<ara::rest::ogm::String> Value::ToOGM() const
{
    return ara::rest::MakePointer<ara::rest::ogm::String>(ara::rest::GetDefaultAllocator(), GetValue());
}

void Value::Notify(const std::string& text) const
{
    if (m_callback) {
        m_callback(text);
    }
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << value.GetValue(); }

} // namespace wexa::format
