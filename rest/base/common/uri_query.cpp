// Uri::Query: decoded key and value parameters and the two texts built
// from them.
#include <algorithm>
#include <ostream>

#include "ara/rest/exception.h"
#include "ara/rest/uri.h"

namespace ara::rest {
namespace {

// Keeps a malformed escape from making the whole query fail: "50%" stays "50%" and is encoded as
// "50%25".
std::string decode_or_keep(const std::string& text)
{
    try {
        return Uri::Decode(text);
    } catch (const InvalidArgumentException&) {
        return text;
    }
}

} // namespace

Uri::Query::Query(Allocator* allocator) : m_parameters(StdAllocator<Parameter>(allocator)) {}

// The two texts are copied with the parameters they were built from, so they already match and no
// rebuild is needed.
Uri::Query::Query(const Query& other, Allocator* allocator)
    : m_parameters(other.m_parameters.begin(), other.m_parameters.end(), StdAllocator<Parameter>(allocator)),
      m_plain(other.m_plain), m_encoded(other.m_encoded)
{
}

Uri::Query::Query(Query&& other) noexcept
    : m_parameters(std::move(other.m_parameters)), m_plain(std::move(other.m_plain)),
      m_encoded(std::move(other.m_encoded))
{
}

Uri::Query& Uri::Query::operator=(const Query& other)
{
    // As with any vector, assigning the list from its own iterators would be undefined, hence the
    // self-check.
    if (this != &other) {
        m_parameters.assign(other.m_parameters.begin(), other.m_parameters.end());
        m_plain = other.m_plain;
        m_encoded = other.m_encoded;
    }
    return *this;
}

Uri::Query& Uri::Query::operator=(Query&& other)
{
    if (this != &other) {
        m_parameters = std::move(other.m_parameters);
        m_plain = std::move(other.m_plain);
        m_encoded = std::move(other.m_encoded);
    }
    return *this;
}

// Replaces all parameters with those of an encoded text. "a=1&b=x%26y&a=2" gives a with "2" and b
// with "x&y": a repeated key overwrites the value but keeps its first position. The encoded text
// then reads "a=2&b=x%26y".
void Uri::Query::SetQuery(const std::string& text)
{
    // The old parameters must be gone before the loop, because its lookup by key would otherwise
    // merge the new values into them.
    Clear();
    // Split at "&" and at the first "=" before decoding, so that encoded
    // delimiters stay data; a value keeps everything after its first "=".
    for (const std::string& piece : util::StringUtil::Explode(text, "&")) {
        if (piece.empty()) {
            continue;
        }
        const std::size_t equals = piece.find('=');
        // Without a "=" the position is npos, and substr then takes the whole piece as the key.
        const std::string key = decode_or_keep(piece.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : decode_or_keep(piece.substr(equals + 1));
        // A piece such as "=5" has no name to be found by and is dropped together with its value.
        if (key.empty()) {
            continue;
        }
        if (auto it = find(key); it != m_parameters.end()) {
            it->SetValue(value);
        } else {
            m_parameters.emplace_back(key, value);
        }
    }
    // One rebuild after the loop is enough, as nothing in it reads the two texts.
    rebuild();
}

// Compares decoded keys exactly, including case, and returns the first match or the end iterator.
// Callers should pass "a b", not "a%20b".
Uri::Query::Parameters::const_iterator Uri::Query::Find(const std::string& key) const
{
    return std::find_if(m_parameters.begin(), m_parameters.end(),
                        [&key](const Parameter& parameter) { return parameter.Key() == key; });
}

// Gives write access to the parameter, so whoever changes or erases it through the iterator must
// call rebuild afterwards.
Uri::Query::Parameters::iterator Uri::Query::find(const std::string& key)
{
    return std::find_if(m_parameters.begin(), m_parameters.end(),
                        [&key](const Parameter& parameter) { return parameter.Key() == key; });
}

// A missing key and a key with an empty value both give an empty string; Find can tell them apart.
std::string Uri::Query::GetValue(const std::string& key) const
{
    const auto it = Find(key);
    return it == m_parameters.end() ? std::string() : it->Value();
}

// Updates the value in place or appends a new parameter. Key and value are decoded data, so "q"
// with "a&b" is encoded as "q=a%26b". An empty key is ignored, in line with SetQuery.
void Uri::Query::SetParameter(const std::string& key, const std::string& value)
{
    if (key.empty()) {
        return;
    }
    if (auto it = find(key); it != m_parameters.end()) {
        it->SetValue(value);
    } else {
        m_parameters.emplace_back(key, value);
    }
    rebuild();
}

// Renames the first match where it stands, so its value and its place in the order remain. An
// unknown key changes nothing.
void Uri::Query::ReplaceParameter(const std::string& key, const std::string& new_key)
{
    if (auto it = find(key); it != m_parameters.end()) {
        it->SetKey(new_key);
        rebuild();
    }
}

void Uri::Query::ReplaceParameter(const std::string& key, const std::string& new_key, const std::string& new_value)
{
    if (auto it = find(key); it != m_parameters.end()) {
        it->SetKey(new_key);
        it->SetValue(new_value);
        rebuild();
    }
}

void Uri::Query::RemoveParameter(const std::string& key)
{
    if (auto it = find(key); it != m_parameters.end()) {
        m_parameters.erase(it);
        rebuild();
    }
}

// An index past the end is ignored; later parameters move down by one, so indexes held by the
// caller shift.
void Uri::Query::RemoveParameter(std::size_t index)
{
    if (index >= m_parameters.size()) {
        return;
    }
    m_parameters.erase(m_parameters.begin() + static_cast<std::ptrdiff_t>(index));
    rebuild();
}

// Empties the texts directly, which matches what rebuild would produce for an empty list.
void Uri::Query::Clear()
{
    m_parameters.clear();
    m_plain.clear();
    m_encoded.clear();
}

// Writes both texts anew from the parameters and must follow each change to them. The key "a=b"
// with the value "1&2" gives the plain "a=b=1&2" and the encoded "a%3Db=1%262"; the plain one is
// for reading and cannot be split back reliably.
void Uri::Query::rebuild()
{
    m_plain.clear();
    m_encoded.clear();
    for (std::size_t i = 0; i < m_parameters.size(); ++i) {
        const Parameter& parameter = m_parameters[i];
        if (i != 0) {
            m_plain.push_back('&');
            m_encoded.push_back('&');
        }
        m_plain += parameter.Key();
        // The delimiters are escaped inside keys and values, so that the
        // encoded text splits back into the same parameters.
        Uri::Encode(parameter.Key(), m_encoded, "&=#");
        // A parameter that reports no value is written as its bare key, without "=".
        if (parameter.HasValue()) {
            m_plain.push_back('=');
            m_plain += parameter.Value();
            m_encoded.push_back('=');
            // Unlike in a key, "=" may stand here, because parsing splits only at the first one: k
            // with "x=y" is written "k=x=y" and reads back the same.
            Uri::Encode(parameter.Value(), m_encoded, "&#");
        }
    }
}

std::ostream& operator<<(std::ostream& out, const Uri::Query& query)
{
    // Prints the decoded text, in which delimiters inside values are not escaped.
    return out << query.ToString(false);
}

std::ostream& operator<<(std::ostream& out, const Uri::Query::Parameter& parameter)
{
    return out << parameter.ToString();
}

} // namespace ara::rest
