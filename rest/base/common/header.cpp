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
#include "ara/rest/util/same_text.h"

namespace ara::rest {
namespace {

using Field_allocator = StdAllocator<std::pair<const std::string, std::string>>;
using Spare_allocator = StdAllocator<Header::FieldMap::node_type>;

constexpr auto is_line_break_or_nul = [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; };

// Non-zero exactly when some byte of `block` is below 0x0e: with no such
// byte no byte borrows from the next, and a byte that still has its high
// bit after the subtraction had it before, which ~block then clears.
template <typename Block>
bool has_byte_below_0e(Block block)
{
    constexpr Block kOnes = static_cast<Block>(0x0101010101010101u);
    constexpr Block kHighs = static_cast<Block>(0x8080808080808080u);
    return ((block - 0x0e * kOnes) & ~block & kHighs) != 0;
}

// Whether the bytes of one Block at `at` hold CR, LF or NUL; a block with a
// byte below 0x0e (a tab, mostly) is looked at byte by byte.
template <typename Block>
bool block_holds_line_break_or_nul(const unsigned char* at)
{
    Block block;
    std::memcpy(&block, at, sizeof block);
    return has_byte_below_0e(block) && std::any_of(at, at + sizeof block, is_line_break_or_nul);
}

} // namespace

// Every field of every request and reply passes here, and field text holds
// no byte below 0x0e but a tab: eight (or four) bytes at a time, the last
// block overlapping the one before. Defined beside the field checks, which
// take it for every field.
bool net::HoldsLineBreakOrNul(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n >= sizeof(std::uint64_t)) {
        std::size_t i = 0;
        for (; i + sizeof(std::uint64_t) < n; i += sizeof(std::uint64_t)) {
            if (block_holds_line_break_or_nul<std::uint64_t>(bytes + i)) {
                return true;
            }
        }
        return block_holds_line_break_or_nul<std::uint64_t>(bytes + n - sizeof(std::uint64_t));
    }
    if (n >= sizeof(std::uint32_t)) {
        return block_holds_line_break_or_nul<std::uint32_t>(bytes) ||
               block_holds_line_break_or_nul<std::uint32_t>(bytes + n - sizeof(std::uint32_t));
    }
    return std::any_of(bytes, bytes + n, is_line_break_or_nul);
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

Header::Header(const Uri& uri)
    : m_uri(uri), m_uri_in_use(&*m_uri), m_fields(Field_allocator(GetDefaultAllocator())),
      m_spare(Spare_allocator(GetDefaultAllocator()))
{
}

// Moved once: a URI is a dozen strings and two lists.
Header::Header(Uri&& uri)
    : m_uri(std::move(uri)), m_uri_in_use(&*m_uri), m_fields(Field_allocator(GetDefaultAllocator())),
      m_spare(Spare_allocator(GetDefaultAllocator()))
{
}

Header::Header(UriText uri)
    : m_uri(std::in_place), m_uri_in_use(&*m_uri), m_fields(Field_allocator(GetDefaultAllocator())),
      m_spare(Spare_allocator(GetDefaultAllocator()))
{
    m_uri->SetUri(uri.text);
}

// No URI of its own is made (nor destroyed) for a reply to every request.
Header::Header(LastingUri uri)
    : m_uri_in_use(&uri.uri), m_fields(Field_allocator(GetDefaultAllocator())),
      m_spare(Spare_allocator(GetDefaultAllocator()))
{
}

Header::Header(const Header& other)
    : m_uri(std::in_place, other.GetUri(), GetDefaultAllocator()), m_uri_in_use(&*m_uri),
      m_fields((other.Settle(), other.m_fields.begin()), other.m_fields.end(), Field_allocator(GetDefaultAllocator())),
      m_spare(Spare_allocator(GetDefaultAllocator()))
{
}

// A header reading a lasting URI gives a copy: the new one may outlive it.
Header::Header(Header&& other) noexcept
    : m_uri(other.SharesUri() ? Uri(other.GetUri()) : std::move(*other.m_uri)), m_uri_in_use(&*m_uri),
      m_fields((other.Settle(), std::move(other.m_fields))), m_spare(Spare_allocator(GetDefaultAllocator()))
{
    other.m_fields.clear();
    ++other.m_layout;
    ++other.m_content;
}

void Header::RecycleFields()
{
    std::lock_guard lock(m_mutex);
    Settle();
    if (m_spare.capacity() == 0) {
        m_spare.reserve(kSpareFields);
    }
    while (!m_fields.empty() && m_spare.size() < kSpareFields) {
        m_spare.push_back(m_fields.extract(m_fields.begin()));
    }
    m_fields.clear();
    ++m_layout;
    ++m_content;
}

void Header::ReuseFields()
{
    std::lock_guard lock(m_mutex);
    Settle();
    if (m_layout == m_layout_retaken && m_fields.size() == m_retaken_count) {
        // The nodes kept the last time, every one taken again and nothing
        // added or removed since: m_stale still names them, in map order.
        m_stale_count = m_retaken_count;
        m_taken_again = 0;
    } else {
        KeepNodesLocked();
    }
    ++m_layout;
}

void Header::KeepNodesLocked()
{
    if (m_fields.size() > m_stale.size()) {
        while (!m_fields.empty() && m_spare.size() < kSpareFields) {
            m_spare.push_back(m_fields.extract(m_fields.begin()));
        }
        m_fields.clear();
        ++m_content;
        return;
    }
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it) {
        m_stale[m_stale_count++] = it;
    }
    m_taken_again = 0;
}

void Header::LetStaleGo()
{
    if (m_spare.capacity() == 0) {
        m_spare.reserve(kSpareFields);
    }
    for (std::size_t i = 0; i < m_stale_count; ++i) {
        if ((m_taken_again >> i) & 1U) {
            continue;
        }
        if (m_spare.size() < kSpareFields) {
            m_spare.push_back(m_fields.extract(m_stale[i]));
        } else {
            m_fields.erase(m_stale[i]);
        }
    }
    m_stale_count = 0;
    m_taken_again = 0;
    // A kept node not taken again left: the fields are not the ones before.
    ++m_content;
}

template <typename Value>
bool Header::TakeStale(const std::string& name, Value&& value)
{
    if (RetakeKeptLocked(name, std::forward<Value>(value))) {
        return true;
    }
    LetStaleGo();
    return false;
}

void Header::SetUriText(const std::string& text)
{
    OwnUri().SetUri(text);
}

Uri& Header::OwnUri()
{
    if (!m_uri) {
        m_uri.emplace();
    }
    m_uri_in_use = &*m_uri;
    return *m_uri;
}

Header& Header::operator=(const Header& other)
{
    if (this != &other) {
        const Uri& uri = other.GetUri();
        OwnUri() = uri;
        Settle();
        other.Settle();
        m_fields = other.m_fields;
        ++m_layout;
        ++m_content;
    }
    return *this;
}

Header& Header::operator=(Header&& other)
{
    if (this != &other) {
        if (other.SharesUri()) {
            const Uri& uri = other.GetUri();
            OwnUri() = uri;
        } else {
            OwnUri() = std::move(*other.m_uri);
        }
        Settle();
        other.Settle();
        m_fields = std::move(other.m_fields);
        other.m_fields.clear();
        ++m_layout;
        ++other.m_layout;
        ++m_content;
        ++other.m_content;
    }
    return *this;
}

Header::~Header() = default;

std::string Header::ToString() const
{
    std::lock_guard lock(m_mutex);
    Settle();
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
    if (net::HoldsLineBreakOrNul(name)) {
        throw InvalidArgumentException("Header: name holds CR, LF or NUL");
    }
    if (net::HoldsLineBreakOrNul(value)) {
        throw InvalidArgumentException("Header: value of " + name + " holds CR, LF or NUL");
    }
}

void Header::CheckField(const std::string& name, const std::string& value) const
{
    Validate(name, value);
    Validate(name);
}

// The map's own find ends with a second ordering compare; names of another
// length are never the same field, and most searches end on one of those.
Header::FieldMap::const_iterator Header::Locate(const std::string& name) const
{
    const auto it = m_fields.lower_bound(name);
    if (it == m_fields.end() || it->first.size() != name.size() || m_fields.key_comp()(name, it->first)) {
        return m_fields.end();
    }
    return it;
}

template <typename Name, typename Value>
void Header::Place(FieldMap::const_iterator hint, Name&& name, Value&& value)
{
    ++m_layout;
    ++m_content;
    if (m_spare.empty()) {
        m_fields.emplace_hint(hint, std::forward<Name>(name), std::forward<Value>(value));
        return;
    }
    FieldMap::node_type node = std::move(m_spare.back());
    m_spare.pop_back();
    // A header used again mostly stores the fields it had, in the order it
    // had them: the node then holds their texts already.
    if (node.key() != name) {
        node.key() = std::forward<Name>(name);
    }
    if (node.mapped() != value) {
        node.mapped() = std::forward<Value>(value);
    }
    m_fields.insert(hint, std::move(node));
}

template <typename Name, typename Value>
void Header::Store(Name&& name, Value&& value)
{
    std::lock_guard lock(m_mutex);
    if (m_stale_count != 0 && TakeStale(name, std::forward<Value>(value))) {
        return;
    }
    // One search for both outcomes: the bound is where a new field goes.
    const auto it = m_fields.lower_bound(name);
    if (it != m_fields.end() && !m_fields.key_comp()(name, it->first)) {
        it->second = std::forward<Value>(value);
        ++m_content;
    } else {
        Place(it, std::forward<Name>(name), std::forward<Value>(value));
    }
}

// A field that is there already costs no node and no copies.
bool Header::Insert(const std::string& name, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    // A kept node is no field: taking it again is an insertion.
    if (m_stale_count != 0 && TakeStale(name, value)) {
        return true;
    }
    const auto it = m_fields.lower_bound(name);
    if (it != m_fields.end() && !m_fields.key_comp()(name, it->first)) {
        return false;
    }
    Place(it, name, value);
    return true;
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

void Header::StoreChecked(const std::string& name, const std::string& value)
{
    Store(name, value);
}

void Header::StoreCheckedField(const std::string& name, std::string&& value)
{
    Store(name, std::move(value));
}

void Header::StoreCheckedField(std::string&& name, std::string&& value)
{
    Store(std::move(name), std::move(value));
}

bool Header::InsertChecked(const std::string& name, const std::string& value)
{
    return Insert(name, value);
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
    Settle();
    return Locate(name) != m_fields.end();
}

std::string Header::GetField(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    Settle();
    const auto it = Locate(name);
    if (it == m_fields.end()) {
        throw InvalidArgumentException("Key does not exists");
    }
    return it->second;
}

Header::FieldMap::iterator Header::FindField(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    Settle();
    // An empty erase turns the position into a changeable one, through
    // which the caller may change the value.
    ++m_content;
    const auto it = Locate(name);
    return m_fields.erase(it, it);
}

Header::FieldMap::const_iterator Header::FindField(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    Settle();
    return Locate(name);
}

bool Header::EraseField(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    Settle();
    ++m_layout;
    ++m_content;
    return m_fields.erase(name) != 0;
}

void Header::ClearFields()
{
    std::lock_guard lock(m_mutex);
    Settle();
    m_fields.clear();
    ++m_layout;
    ++m_content;
}

std::uint64_t Header::FieldLayout() const
{
    std::lock_guard lock(m_mutex);
    return m_layout;
}

std::size_t Header::NumFields() const
{
    std::lock_guard lock(m_mutex);
    Settle();
    return m_fields.size();
}

IteratorRange<Header::FieldMap::iterator> Header::GetFields()
{
    std::lock_guard lock(m_mutex);
    Settle();
    // Changeable iterators: the values may change through them.
    ++m_content;
    return {m_fields.begin(), m_fields.end()};
}

IteratorRange<Header::FieldMap::const_iterator> Header::GetFields() const
{
    std::lock_guard lock(m_mutex);
    Settle();
    return {m_fields.begin(), m_fields.end()};
}

RequestHeader::RequestHeader(const Uri& uri, RequestMethod method)
    : Header(uri), m_method(method)
{
}

RequestHeader::RequestHeader(Uri&& uri, RequestMethod method) : Header(std::move(uri)), m_method(method) {}

RequestHeader::RequestHeader(UriText uri, RequestMethod method) : Header(uri), m_method(method) {}

RequestHeader::~RequestHeader() = default;

ReplyHeader::ReplyHeader(std::uint16_t status, const Uri& uri)
    : Header(uri), m_status(status), m_reason(CheckStatus(status)), m_reason_from_table(true)
{
}

ReplyHeader::ReplyHeader(std::uint16_t status, LastingUri uri) : Header(uri), m_status(status)
{
    SetStatus(status);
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
    const std::string& reason = StatusText(status);
    if (reason.empty() && (status < 100 || status > 599)) {
        throw InvalidArgumentException("Invalid status code given");
    }
    m_status = status;
    if (!m_reason_set) {
        m_reason = reason;
        m_reason_from_table = true;
    }
}

void ReplyHeader::ResetReply(std::uint16_t status)
{
    ReuseFields();
    // Nearly always the status it had, with the table's reason already.
    if (status == m_status && m_reason_from_table) {
        return;
    }
    m_reason_set = false;
    m_reason.clear();
    SetStatus(status);
}

void ReplyHeader::SetReason(const std::string& reason)
{
    CheckReason(reason);
    m_reason = reason;
    m_reason_set = true;
    m_reason_from_table = false;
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
    const std::string& reason = StatusText(status);
    // HTTP status codes are extensible: a three-digit code the table does
    // not know is valid and has no standard reason.
    if (reason.empty() && (status < 100 || status > 599)) {
        throw InvalidArgumentException("Invalid status code given");
    }
    return reason;
}

const std::string& ReplyHeader::StatusText(std::uint16_t status)
{
    static const std::string none;
    const StatusMap& map = GetStatusMap();
    if (const auto it = map.find(status); it != map.end()) {
        return it->second;
    }
    return none;
}

} // namespace ara::rest
