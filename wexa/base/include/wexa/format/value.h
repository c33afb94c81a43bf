#pragma once

// wexa::format::Value: the base of the web-service layer's typed value
// formats. A value is one text constrained by the format's pattern (an
// ECMAScript regular expression matched against the whole text; an empty
// pattern or an empty text is accepted without a test). It travels in object
// graphs as an ogm::String, compares by its text and tells one observer after
// each change.
//
// Patterns are compiled once per process and shared by every value that
// names them; a text longer than kMaxTextLength is refused before the
// regular expression runs, so that no input can drive the matcher's
// recursion deep enough to exhaust the stack.
//
// Not locked: a value, its callback included, is used by one thread at a
// time; the callback runs on the thread that stores the text.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "ara/rest/allocator.h"

namespace ara::rest::ogm {
class String;
}

namespace wexa::format {

namespace detail {
class Pattern;
}

class Value {
public:
    // Longest text a format accepts (bytes).
    static constexpr std::size_t kMaxTextLength = 4096;

    virtual ~Value() = 0;

    // The virtual SetValue with the string's text.
    virtual void Update(const ara::rest::ogm::String& text);
    // A new ogm::String holding GetValue(), from the default allocator.
    virtual ara::rest::Pointer<ara::rest::ogm::String> ToOGM() const;
    // Validate, store, then call the post-value-change callback.
    virtual void SetValue(const std::string& text);
    virtual std::string GetValue() const;

    // Returns, or throws std::invalid_argument "Value <text> does not match
    // with allowed regex <pattern>" (a text over kMaxTextLength is refused
    // with its length instead of its text).
    void Validate(const std::string& text) const;

    bool operator==(const Value& other) const { return GetValue() == other.GetValue(); }
    bool operator!=(const Value& other) const { return GetValue() != other.GetValue(); }
    bool operator<(const Value& other) const { return GetValue() < other.GetValue(); }
    bool operator==(const std::string& text) const { return GetValue() == text; }
    bool operator!=(const std::string& text) const { return GetValue() != text; }
    bool operator<(const std::string& text) const { return GetValue() < text; }

    std::function<void(const std::string&)> GetPostValueChangeCallback() const { return m_callback; }
    // An empty function removes the callback.
    void SetPostValueChangeCallback(const std::function<void(const std::string&)>& callback) { m_callback = callback; }

protected:
    // The pattern only; the text is empty. Throws std::regex_error for a
    // pattern that is no ECMAScript regular expression.
    explicit Value(std::string regex);
    // The pattern, then the base SetValue with `value` (no callback is set
    // yet, so none is called).
    Value(const std::string& value, std::string regex);
    Value(const Value&) = default;
    Value& operator=(const Value&) = default;

    // Replaces the stored text without validation or notification, for
    // formats that validated the text (and whatever it carries) themselves.
    void StoreText(const std::string& text) { m_value = text; }
    // Calls the callback, when one is set, with `text`.
    void Notify(const std::string& text) const;

private:
    std::string m_pattern;
    std::shared_ptr<const detail::Pattern> m_compiled;
    std::string m_value;
    std::function<void(const std::string&)> m_callback;
};

std::ostream& operator<<(std::ostream& out, const Value& value);

} // namespace wexa::format
