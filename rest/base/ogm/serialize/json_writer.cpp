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
std::string real_text(long double wide)
{
    const double value = static_cast<double>(wide);
    if (!std::isfinite(value)) {
        throw SerializationException("JSON has no number for a real that is not finite");
    }
    std::string out;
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
    return out;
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

// Copies `size` bytes: names and short values (nearly all up to 16 bytes)
// in two overlapping moves inline, longer texts through memcpy, whose call
// costs more than the copy of a short one.
inline void copy_text(char* to, const char* from, std::size_t size)
{
    const auto move = [to, from](std::size_t at, auto block) {
        std::memcpy(&block, from + at, sizeof block);
        std::memcpy(to + at, &block, sizeof block);
    };
    if (size >= sizeof(std::uint64_t) && size <= 2 * sizeof(std::uint64_t)) {
        move(0, std::uint64_t{});
        move(size - sizeof(std::uint64_t), std::uint64_t{});
    } else if (size >= sizeof(std::uint32_t) && size < sizeof(std::uint64_t)) {
        move(0, std::uint32_t{});
        move(size - sizeof(std::uint32_t), std::uint32_t{});
    } else if (size < sizeof(std::uint32_t)) {
        for (std::size_t i = 0; i < size; ++i) {
            to[i] = from[i];
        }
    } else {
        std::memcpy(to, from, size);
    }
}

// The text being written, through a cursor into its storage: a piece costs
// a test of the room left and its copy, where each of the string's own
// appends and pushes was a call that tested, copied and set the length and
// the terminator again. The storage in use is the string's whole capacity
// (taken without a fill) until Finish cuts it to what was written; Abandon
// leaves the string as it was found.
class Text {
public:
    explicit Text(std::string& out) : m_out(out), m_base(out.size())
    {
        // Room for a small object at once.
        Claim(std::max(out.capacity(), m_base + 64), m_base);
    }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // At least `n` bytes writable at the cursor; Advance past those written.
    char* Room(std::size_t n)
    {
        if (static_cast<std::size_t>(m_end - m_at) < n) {
            Grow(n);
        }
        return m_at;
    }
    void Advance(char* to) { m_at = to; }
    void Put(char c)
    {
        Room(1)[0] = c;
        ++m_at;
    }
    void Put(std::string_view piece)
    {
        char* at = Room(piece.size());
        std::memcpy(at, piece.data(), piece.size());
        m_at = at + piece.size();
    }
    void Finish() { m_out.resize(static_cast<std::size_t>(m_at - m_out.data())); }
    void Abandon() { m_out.resize(m_base); }

private:
    // The storage of at least `size` bytes in use, `used` of them written.
    void Claim(std::size_t size, std::size_t used)
    {
        // The size handed to the writer is taken as it comes: GCC 12's
        // library hands the grown capacity there when the text has to grow.
        m_out.resize_and_overwrite(size, [](char*, std::size_t given) { return given; });
        m_at = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }
    void Grow(std::size_t n)
    {
        const auto used = static_cast<std::size_t>(m_at - m_out.data());
        // What is written stays; the rest of the old storage need not move.
        m_out.resize(used);
        Claim(std::max(used + n, 2 * m_out.capacity()), used);
    }

    std::string& m_out;
    std::size_t m_base;
    char* m_at = nullptr;
    char* m_end = nullptr;
};

void append_string(Text& out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < s.size() && is_plain(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    if (i == s.size()) {
        // Names and most values are plain text: quotes and text at once.
        char* at = out.Room(s.size() + 2);
        at[0] = '"';
        copy_text(at + 1, s.data(), s.size());
        at[s.size() + 1] = '"';
        out.Advance(at + s.size() + 2);
        return;
    }
    out.Put('"');
    out.Put(s.substr(0, i));
    while (i < s.size()) {
        // Most text is plain: each run of it goes in at once.
        std::size_t run = i;
        while (run < s.size() && is_plain(static_cast<unsigned char>(s[run]))) {
            ++run;
        }
        if (run > i) {
            out.Put(s.substr(i, run - i));
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_length(s, i);
            if (length == 0) {
                throw SerializationException("JSON string is not valid UTF-8 at byte " + std::to_string(i));
            }
            out.Put(s.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
        case '"': out.Put("\\\""); break;
        case '\\': out.Put("\\\\"); break;
        case '\b': out.Put("\\b"); break;
        case '\f': out.Put("\\f"); break;
        case '\n': out.Put("\\n"); break;
        case '\r': out.Put("\\r"); break;
        case '\t': out.Put("\\t"); break;
        default:
            if (c < 0x20) {
                char* at = out.Room(6);
                std::memcpy(at, "\\u00", 4);
                at[4] = hex[c >> 4];
                at[5] = hex[c & 0xF];
                out.Advance(at + 6);
            } else {
                out.Put(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.Put('"');
}

// Objects up to this many fields (most) are sorted by insertion.
constexpr std::size_t kInsertionSortFields = 16;

class Writer {
public:
    Writer(Text& out, Json_layout layout) : m_out(out), m_layout(layout) {}

    void object(const ogm::Object& object, const std::vector<std::string>* selection, std::size_t depth)
    {
        enter(depth);
        if (object.begin() == object.end()) {
            m_out.Put("{}");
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
        // Bytes as unsigned, as the string's own order compares them; the
        // first byte tells most names apart without the library's compare.
        const auto by_name = [](const ogm::Field* a, const ogm::Field* b) {
            const std::string& x = a->GetName();
            const std::string& y = b->GetName();
            if (!x.empty() && !y.empty() && x.front() != y.front()) {
                return static_cast<unsigned char>(x.front()) < static_cast<unsigned char>(y.front());
            }
            return x < y;
        };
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
            m_out.Put("{}");
            return;
        }
        bool first = true;
        if (m_layout.indent > 0) {
            m_out.Put('{');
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
                m_out.Put(": ");
            } else {
                compact_name(first ? '{' : ',', field->GetName());
                first = false;
            }
            const ogm::Value* value = field->GetValue();
            if (value == nullptr) {
                m_out.Put("null");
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
            m_out.Put("[]");
            return;
        }
        // An empty slot stands where a null was read: writing it keeps the
        // positions of the elements after it.
        m_out.Put('[');
        bool first = true;
        for (const auto& value : array) {
            separate(first, depth);
            if (value) {
                this->value(*value, depth + 1);
            } else {
                m_out.Put("null");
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
            m_out.Put(lead);
            append_string(m_out, name);
            m_out.Put(':');
            return;
        }
        const std::size_t size = name.size() + 4;
        char* at = m_out.Room(size);
        at[0] = lead;
        at[1] = '"';
        copy_text(at + 2, name.data(), name.size());
        at[size - 2] = '"';
        at[size - 1] = ':';
        m_out.Advance(at + size);
    }

    // The test inline, the refusal out of line: every object and array
    // passes here.
    static void enter(std::size_t depth)
    {
        if (depth >= JSONSerializer::kMaxDepth) {
            too_deep();
        }
    }

    [[noreturn, gnu::noinline]] static void too_deep()
    {
        throw SerializationException("JSON nesting deeper than " + std::to_string(JSONSerializer::kMaxDepth) +
                                     " levels");
    }

    void separate(bool& first, std::size_t depth)
    {
        if (!first) {
            m_out.Put(',');
        }
        first = false;
        newline(depth + 1);
    }

    void close(std::size_t depth, char bracket)
    {
        newline(depth);
        m_out.Put(bracket);
    }

    void newline(std::size_t depth)
    {
        if (m_layout.indent > 0) {
            const std::size_t fill = depth * static_cast<std::size_t>(m_layout.indent);
            char* at = m_out.Room(fill + 1);
            at[0] = '\n';
            std::memset(at + 1, m_layout.fill, fill);
            m_out.Advance(at + fill + 1);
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
            // Straight into the text: room for the longest long.
            constexpr std::size_t kLongest = 24;
            char* at = m_out.Room(kLongest);
            m_out.Advance(std::to_chars(at, at + kLongest, static_cast<const ogm::Int&>(value).GetValue()).ptr);
            break;
        }
        case ogm::kReal:
            m_out.Put(real_text(static_cast<const ogm::Real&>(value).GetValue()));
            break;
        case ogm::kString:
            ogm::impl::StringText::Read(static_cast<const ogm::String&>(value),
                                        [this](const std::string& text) { append_string(m_out, text); });
            break;
        case ogm::kBool:
            m_out.Put(static_cast<const ogm::Bool&>(value).GetValue() ? std::string_view("true")
                                                                        : std::string_view("false"));
            break;
        default:
            throw SerializationException("JSON has no form for a node of kind " + std::to_string(value.GetType()));
        }
    }

    Text& m_out;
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
    Text text(out);
    try {
        Writer(text, layout).object(*object, selection, 0);
    } catch (...) {
        text.Abandon();
        throw;
    }
    text.Finish();
}

} // namespace ara::rest::serialize::impl
