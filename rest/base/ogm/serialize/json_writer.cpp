#include "json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/util/same_text.h"
#include "../string_text.h"

namespace ara::rest::serialize::impl {
namespace {

// Python's float repr: the shortest digits that read back as the same
// double, in positional form from 1e-4 up to below 1e16, else with an
// exponent of at least two digits; positional integers get ".0".
void append_real(std::string& out, long double wide)
{
    const double value = static_cast<double>(wide);
    if (!std::isfinite(value)) {
        throw SerializationException("JSON has no number for a real that is not finite");
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, result.ptr - buffer);
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (point <= -4 || point > 16) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) {
            out.push_back('0');
        }
        out.append(std::to_string(magnitude));
    } else if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= count) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - count), '0');
        out.append(".0");
    } else {
        out.append(digits, 0, point);
        out.push_back('.');
        out.append(digits, point);
    }
}

// Length of the UTF-8 sequence at `at`, 0 when it is not well formed
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8_length(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (at + length > s.size()) {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// The characters written as they stand: printable ASCII other than the
// quote and the backslash (a table: one look-up per character).
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) {
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return plain;
}();

bool is_plain(unsigned char c)
{
    return kPlain[c];
}

bool all_plain(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return is_plain(static_cast<unsigned char>(c)); });
}

void append_string(std::string& out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < s.size() && is_plain(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    if (i == s.size()) {
        // Names and most values are plain text: quotes and text in one
        // growth instead of four growing calls.
        // Written in place, without the fill a resize would write first.
        // The size handed to the writer is not used: GCC 12's library hands
        // the grown capacity there when the text has to grow.
        const std::size_t at = out.size();
        const std::size_t size = at + s.size() + 2;
        out.resize_and_overwrite(size, [at, size, s](char* text, std::size_t) {
            text[at] = '"';
            std::memcpy(text + at + 1, s.data(), s.size());
            text[size - 1] = '"';
            return size;
        });
        return;
    }
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    out.append(s.data(), i);
    while (i < s.size()) {
        // Most text is plain: each run of it goes in at once.
        std::size_t run = i;
        while (run < s.size() && is_plain(static_cast<unsigned char>(s[run]))) {
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_length(s, i);
            if (length == 0) {
                throw SerializationException("JSON string is not valid UTF-8 at byte " + std::to_string(i));
            }
            out.append(s.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

// Objects up to this many fields (most) are sorted by insertion.
constexpr std::size_t kInsertionSortFields = 16;

class Writer {
public:
    Writer(std::string& out, Json_layout layout) : m_out(out), m_layout(layout) {}

    void object(const ogm::Object& object, const std::vector<std::string>* selection, std::size_t depth)
    {
        enter(depth);
        if (object.begin() == object.end()) {
            m_out.append("{}");
            return;
        }
        // The first field of each name, sorted by name (bytes). The list of
        // a small object (most) stays on the stack.
        const auto count = static_cast<std::size_t>(std::distance(object.begin(), object.end()));
        std::array<const ogm::Field*, kInsertionSortFields> small;
        std::vector<const ogm::Field*> large;
        const ogm::Field** begin = small.data();
        if (count > small.size()) {
            large.resize(count);
            begin = large.data();
        }
        const ogm::Field** end = begin;
        for (const auto& field : object) {
            if (field && (selection == nullptr || selection->empty() ||
                          std::find(selection->begin(), selection->end(), field->GetName()) != selection->end())) {
                *end++ = field.get();
            }
        }
        const auto by_name = [](const ogm::Field* a, const ogm::Field* b) { return a->GetName() < b->GetName(); };
        if (end - begin <= static_cast<std::ptrdiff_t>(kInsertionSortFields)) {
            // Stable as well, and without the buffer stable_sort takes: a
            // field moves only past names greater than its own, so fields
            // given in order (most) cost one comparison each.
            for (auto next = begin; next != end; ++next) {
                const ogm::Field* field = *next;
                auto at = next;
                for (; at != begin && by_name(field, *(at - 1)); --at) {
                    *at = *(at - 1);
                }
                *at = field;
            }
        } else {
            std::stable_sort(begin, end, by_name);
        }
        if (begin == end) {
            m_out.append("{}");
            return;
        }
        bool first = true;
        if (m_layout.indent > 0) {
            m_out.push_back('{');
        }
        for (const ogm::Field* const* at = begin; at != end; ++at) {
            const ogm::Field* field = *at;
            // Equal names lie together, the first given first: only that
            // one is written.
            if (at != begin && util::SameText(field->GetName(), (*(at - 1))->GetName())) {
                continue;
            }
            if (m_layout.indent > 0) {
                separate(first, depth);
                append_string(m_out, field->GetName());
                m_out.append(": ", 2);
            } else {
                compact_name(first ? '{' : ',', field->GetName());
                first = false;
            }
            const ogm::Value* value = field->GetValue();
            if (value == nullptr) {
                m_out.append("null");
            } else {
                this->value(*value, depth + 1);
            }
        }
        close(depth, '}');
    }

    void array(const ogm::Array& array, std::size_t depth)
    {
        enter(depth);
        if (array.begin() == array.end()) {
            m_out.append("[]");
            return;
        }
        // An empty slot stands where a null was read: writing it keeps the
        // positions of the elements after it.
        m_out.push_back('[');
        bool first = true;
        for (const auto& value : array) {
            separate(first, depth);
            if (value) {
                this->value(*value, depth + 1);
            } else {
                m_out.append("null");
            }
        }
        close(depth, ']');
    }

private:
    // `lead` (the brace or the comma before it), the quoted name and the
    // colon: a plain name (nearly every one) in one write.
    void compact_name(char lead, const std::string& name)
    {
        if (!all_plain(name)) {
            m_out.push_back(lead);
            append_string(m_out, name);
            m_out.push_back(':');
            return;
        }
        // The size handed to the writer is not used (see append_string).
        const std::size_t at = m_out.size();
        const std::size_t size = at + name.size() + 4;
        m_out.resize_and_overwrite(size, [at, size, lead, &name](char* text, std::size_t) {
            text[at] = lead;
            text[at + 1] = '"';
            std::memcpy(text + at + 2, name.data(), name.size());
            text[size - 2] = '"';
            text[size - 1] = ':';
            return size;
        });
    }

    void enter(std::size_t depth)
    {
        if (depth >= JSONSerializer::kMaxDepth) {
            throw SerializationException("JSON nesting deeper than " + std::to_string(JSONSerializer::kMaxDepth) +
                                         " levels");
        }
    }

    void separate(bool& first, std::size_t depth)
    {
        if (!first) {
            m_out.push_back(',');
        }
        first = false;
        newline(depth + 1);
    }

    void close(std::size_t depth, char bracket)
    {
        newline(depth);
        m_out.push_back(bracket);
    }

    void newline(std::size_t depth)
    {
        if (m_layout.indent > 0) {
            m_out.push_back('\n');
            m_out.append(depth * static_cast<std::size_t>(m_layout.indent), m_layout.fill);
        }
    }

    void value(const ogm::Value& value, std::size_t depth)
    {
        switch (value.GetType()) {
        case ogm::kObject:
            object(static_cast<const ogm::Object&>(value), nullptr, depth);
            break;
        case ogm::kArray:
            array(static_cast<const ogm::Array&>(value), depth);
            break;
        case ogm::kInt: {
            // Straight into the text: room for the longest long, then cut
            // to what was written.
            const long number = static_cast<const ogm::Int&>(value).GetValue();
            const std::size_t at = m_out.size();
            m_out.resize_and_overwrite(at + 24, [at, number](char* text, std::size_t) {
                return static_cast<std::size_t>(std::to_chars(text + at, text + at + 24, number).ptr - text);
            });
            break;
        }
        case ogm::kReal:
            append_real(m_out, static_cast<const ogm::Real&>(value).GetValue());
            break;
        case ogm::kString:
            ogm::impl::StringText::Read(static_cast<const ogm::String&>(value),
                                        [this](const std::string& text) { append_string(m_out, text); });
            break;
        case ogm::kBool:
            m_out.append(static_cast<const ogm::Bool&>(value).GetValue() ? "true" : "false");
            break;
        default:
            throw SerializationException("JSON has no form for a node of kind " + std::to_string(value.GetType()));
        }
    }

    std::string& m_out;
    Json_layout m_layout;
};

} // namespace

void write_json(std::string& out, const ogm::Object* object, const std::vector<std::string>* selection,
                Json_layout layout)
{
    if (object == nullptr) {
        out.append("null");
        return;
    }
    // Room for a small object at once instead of growing twice for it.
    out.reserve(out.size() + 64);
    Writer(out, layout).object(*object, selection, 0);
}

} // namespace ara::rest::serialize::impl
