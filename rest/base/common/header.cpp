#include "ara/rest/header.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest {
namespace {

using Field_allocator = StdAllocator<std::pair<const std::string, std::string>>;

// One pass: find_first_of searches the set once per character.
bool holds_line_break_or_nul(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

} // namespace

void Header::FieldLock::wait_for(int seen) noexcept
{
    // Mark the lock as wanted before sleeping, so that its release wakes us.
    if (seen != 2) {
        seen = m_state.exchange(2, std::memory_order_acquire);
    }
    while (seen != 0) {
        m_state.wait(2, std::memory_order_relaxed);
        seen = m_state.exchange(2, std::memory_order_acquire);
    }
}

bool Header::KeyComparator::Compare(const std::string& a, const std::string& b)
{
    // ASCII folding without the locale: the map is searched for every field
    // access of every request, and names mostly match byte for byte, so
    // only bytes that differ are folded.
    const auto* x = reinterpret_cast<const unsigned char*>(a.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.data());
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    // The equal start eight bytes at a time, and within the first eight
    // that differ, straight to the first byte that does.
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
        std::uint64_t p;
        std::uint64_t q;
        std::memcpy(&p, x + i, sizeof p);
        std::memcpy(&q, y + i, sizeof q);
        if (p != q) {
            i += static_cast<std::size_t>(std::countr_zero(p ^ q)) / 8;
            break;
        }
    }
    for (; i < n; ++i) {
        if (x[i] == y[i]) {
            continue;
        }
        const int p = fold(x[i]);
        const int q = fold(y[i]);
        if (p != q) {
            return p < q;
        }
    }
    return a.size() < b.size();
}

Header::Header(const Uri& uri) : m_uri(uri), m_fields(Field_allocator(GetDefaultAllocator())) {}

// Moved once: a URI is a dozen strings and two lists.
Header::Header(Uri&& uri) : m_uri(std::move(uri)), m_fields(Field_allocator(GetDefaultAllocator())) {}

Header::Header(const Header& other)
    : m_uri(other.m_uri, GetDefaultAllocator()),
      m_fields(other.m_fields.begin(), other.m_fields.end(), Field_allocator(GetDefaultAllocator()))
{
}

Header::Header(Header&& other) noexcept : m_uri(std::move(other.m_uri)), m_fields(std::move(other.m_fields))
{
    other.m_fields.clear();
}

Header& Header::operator=(const Header& other)
{
    if (this != &other) {
        m_uri = other.m_uri;
        m_fields = other.m_fields;
    }
    return *this;
}

Header& Header::operator=(Header&& other)
{
    if (this != &other) {
        m_uri = std::move(other.m_uri);
        m_fields = std::move(other.m_fields);
        other.m_fields.clear();
    }
    return *this;
}

Header::~Header() = default;

std::string Header::ToString() const
{
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const auto& [name, value] : m_fields) {
        text += name + ": " + value + "\n";
    }
    return text;
}

void Header::Validate(const std::string& name) const
{
    if (util::StringUtil::CiCompare(name, net::HttpHeader::sAcceptEncoding) ||
        util::StringUtil::CiCompare(name, net::HttpHeader::sContentEncoding)) {
        return;
    }
    net::CheckForbiddenHeader(name);
}

void Header::Validate(const std::string& name, const std::string& value) const
{
    if (name.empty()) {
        throw InvalidArgumentException("Key is empty");
    }
    if (holds_line_break_or_nul(name)) {
        throw InvalidArgumentException("Header: name holds CR, LF or NUL");
    }
    if (holds_line_break_or_nul(value)) {
        throw InvalidArgumentException("Header: value of " + name + " holds CR, LF or NUL");
    }
}

void Header::CheckField(const std::string& name, const std::string& value) const
{
    Validate(name, value);
    Validate(name);
}

template <typename Value>
void Header::Store(const std::string& name, Value&& value)
{
    std::lock_guard lock(m_mutex);
    // One search for both outcomes: the bound is where a new field goes.
    const auto it = m_fields.lower_bound(name);
    if (it != m_fields.end() && !m_fields.key_comp()(name, it->first)) {
        it->second = std::forward<Value>(value);
    } else {
        m_fields.emplace_hint(it, name, std::forward<Value>(value));
    }
}

bool Header::Insert(const std::string& name, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    return m_fields.emplace(name, value).second;
}

void Header::Set(const std::string& name, const std::string& value)
{
    CheckField(name, value);
    Store(name, value);
}

void Header::SetOwnedValue(const std::string& name, std::string&& value)
{
    CheckField(name, value);
    Store(name, std::move(value));
}

bool Header::Add(const std::string& name, const std::string& value)
{
    CheckField(name, value);
    return Insert(name, value);
}

// The reserved-name test first, then the characters, each made once.
void Header::SetField(const std::string& name, const std::string& value)
{
    Validate(name);
    Validate(name, value);
    Store(name, value);
}

bool Header::InsertField(const std::string& name, const std::string& value)
{
    Validate(name);
    Validate(name, value);
    return Insert(name, value);
}

bool Header::HasField(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    return m_fields.find(name) != m_fields.end();
}

std::string Header::GetField(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_fields.find(name);
    if (it == m_fields.end()) {
        throw InvalidArgumentException("Key does not exists");
    }
    return it->second;
}

Header::FieldMap::iterator Header::FindField(std::string name)
{
    std::lock_guard lock(m_mutex);
    return m_fields.find(name);
}

Header::FieldMap::const_iterator Header::FindField(std::string name) const
{
    std::lock_guard lock(m_mutex);
    return m_fields.find(name);
}

bool Header::EraseField(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    return m_fields.erase(name) != 0;
}

void Header::ClearFields()
{
    std::lock_guard lock(m_mutex);
    m_fields.clear();
}

std::size_t Header::NumFields() const
{
    std::lock_guard lock(m_mutex);
    return m_fields.size();
}

IteratorRange<Header::FieldMap::iterator> Header::GetFields()
{
    std::lock_guard lock(m_mutex);
    return {m_fields.begin(), m_fields.end()};
}

IteratorRange<Header::FieldMap::const_iterator> Header::GetFields() const
{
    std::lock_guard lock(m_mutex);
    return {m_fields.begin(), m_fields.end()};
}

RequestHeader::RequestHeader(const Uri& uri, RequestMethod method)
    : Header(uri), m_method(method)
{
}

RequestHeader::RequestHeader(Uri&& uri, RequestMethod method) : Header(std::move(uri)), m_method(method) {}

RequestHeader::~RequestHeader() = default;

ReplyHeader::ReplyHeader(std::uint16_t status, const Uri& uri)
    : Header(uri), m_status(status), m_reason(CheckStatus(status))
{
}

ReplyHeader::ReplyHeader(std::uint16_t status, std::string reason, const Uri& uri)
    : Header(uri), m_status(status), m_reason(std::move(reason))
{
    CheckStatus(status);
    CheckReason(m_reason);
}

ReplyHeader::~ReplyHeader() = default;

void ReplyHeader::SetStatus(std::uint16_t status)
{
    std::string reason = CheckStatus(status);
    m_status = status;
    if (!m_reason_set) {
        m_reason = std::move(reason);
    }
}

void ReplyHeader::SetReason(const std::string& reason)
{
    CheckReason(reason);
    m_reason = reason;
    m_reason_set = true;
}

// A reason goes on the status line as it stands: a CR or LF would end the
// line early and let the rest pass as fields of the reply.
void ReplyHeader::CheckReason(const std::string& reason)
{
    for (const char c : reason) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            throw InvalidArgumentException("Reason phrase holds a control character");
        }
    }
}

std::string ReplyHeader::CheckStatus(std::uint16_t status)
{
    const StatusMap& map = GetStatusMap();
    if (const auto it = map.find(status); it != map.end()) {
        return it->second;
    }
    // HTTP status codes are extensible: a three-digit code the table does
    // not know is valid and has no standard reason.
    if (status >= 100 && status <= 599) {
        return {};
    }
    throw InvalidArgumentException("Invalid status code given");
}

} // namespace ara::rest
