#pragma once

// The header of a REST request or reply: the URI it concerns and its named
// fields; a request adds its method, a reply its status and reason. Field
// names are compared without regard to case and keep the spelling of their
// first insertion. The transport controls some fields itself (framing,
// connection, content coding): those names are refused here, and so are
// CR, LF and NUL in names and values, which would split a field on the
// wire. Every field operation takes the header's own lock; iterators from
// FindField and GetFields are used after it is released, so the caller must
// not change the header while walking them.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/iterator_range.h"
#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"
#include "ara/rest/util/light_lock.h"
#include "ara/rest/util/same_text.h"

namespace ara::rest {

class Header {
public:
    // Byte-wise after toupper; a shorter prefix first.
    struct KeyComparator {
        // Inline for the first byte, which tells most names apart: a map
        // search makes two or three compares, and a request some thirty.
        // Forced, as the compiler would otherwise keep one out-of-line copy
        // for every search to call.
        [[gnu::always_inline]] bool operator()(const std::string& a, const std::string& b) const
        {
            if (!a.empty() && !b.empty()) {
                const int p = fold(static_cast<unsigned char>(a.front()));
                const int q = fold(static_cast<unsigned char>(b.front()));
                if (p != q) {
                    return p < q;
                }
            }
            return Compare(a, b);
        }

    private:
        static int fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
        static bool Compare(const std::string& a, const std::string& b);
    };
    using FieldMap = std::map<std::string, std::string, KeyComparator,
                              StdAllocator<std::pair<const std::string, std::string>>>;

    explicit Header(const Uri& uri);
    explicit Header(Uri&& uri);
    // Copies take the URI and the fields into storage of the default
    // allocator; none of these lock.
    Header(const Header& other);
    Header(Header&& other) noexcept;
    Header& operator=(const Header& other);
    Header& operator=(Header&& other);
    virtual ~Header();

    // "name: value\n" per field, in name order.
    virtual std::string ToString() const;
    // Refuses the names the transport reserves ("Accept-Encoding" and
    // "Content-Encoding" excepted).
    virtual void Validate(const std::string& name) const;
    // Refuses an empty name and CR, LF or NUL in name or value.
    void Validate(const std::string& name, const std::string& value) const;

    // Both check name and value in full; Set replaces a field of that name,
    // Add keeps it and returns false.
    void Set(const std::string& name, const std::string& value);
    bool Add(const std::string& name, const std::string& value);
    void SetField(const std::string& name, const std::string& value);
    bool InsertField(const std::string& name, const std::string& value);
    bool HasField(const std::string& name) const;
    // InvalidArgumentException "Key does not exists" when absent.
    std::string GetField(const std::string& name) const;
    FieldMap::iterator FindField(const std::string& name);
    FieldMap::const_iterator FindField(const std::string& name) const;
    bool EraseField(const std::string& name);
    void ClearFields();
    std::size_t NumFields() const;
    IteratorRange<FieldMap::iterator> GetFields();
    IteratorRange<FieldMap::const_iterator> GetFields() const;

    const Uri& GetUri() const { return *m_uri_in_use; }

protected:
    // A URI that outlives the header, read in place instead of copied: for
    // a reply made inside the handling of the request it answers, which
    // lives longer. A copy or a move of such a header holds a copy of it.
    struct LastingUri {
        const Uri& uri;
    };
    explicit Header(LastingUri uri);
    // A URI text parsed in place on the default allocator, as
    // Uri::Builder(text) would give it, without a move of the result.
    struct UriText {
        const std::string& text;
    };
    explicit Header(UriText uri);

    // Set with the value moved in: for a value made just for the field
    // (an ETag is too long to be stored without an allocation of its own).
    void SetOwnedValue(const std::string& name, std::string&& value);
    // A field known to pass the checks of Set already (a request parser
    // took it, or the transport made its value): stored as Set stores it,
    // without the checks and without naming it to Validate, so a derived
    // header notes whatever it needs itself. Rvalues are moved in.
    void StoreCheckedField(const std::string& name, const std::string& value)
    {
        if (!RetakeKept(name, value)) {
            StoreChecked(name, value);
        }
    }
    void StoreCheckedField(const std::string& name, std::string&& value);
    void StoreCheckedField(std::string&& name, std::string&& value);
    // Add for such a field: true when there was none of that name.
    bool InsertCheckedField(const std::string& name, const std::string& value)
    {
        return RetakeKept(name, value) || InsertChecked(name, value);
    }

    // Empties the fields for a header used again (a server connection's
    // request and reply, one per request): their nodes are kept, at most
    // kSpareFields, and the next fields stored take them instead of a new
    // allocation each, their texts reusing the storage they had.
    void RecycleFields();
    // Empties the fields for a header used again whose next fields are
    // mostly the same (a server's reply: the default fields, then the
    // content type): their nodes stay where they are, as fields of the last
    // use. Until a store names one of them again they are absent; a store
    // of the very name (byte for byte) takes its node again, in place, with
    // the value stored. Any other use of the header first lets the rest go,
    // as RecycleFields would have.
    void ReuseFields();
    // The header's own URI parsed from `text`, as the UriText constructor
    // parses it, in the storage the URI had.
    void SetUriText(const std::string& text);
    // For a header used again whose next fields carry exactly the names it
    // holds now (byte for byte, each once, at most kRefreshedFields): their
    // values are moved into the nodes that hold those names, which stay in
    // place. False, with nothing changed, for any other set of names.
    // `fields` holds elements with GetName(), GetValue() and TakeValue() (a
    // parsed head's fields); values are taken only when it returns true,
    // and only where they differ from the one the node holds.
    // `changed` (when given) tells whether any value was taken.
    template <typename Fields>
    bool RefreshFields(Fields& fields, bool* changed = nullptr);

    static constexpr std::size_t kRefreshedFields = 8;
    // A field name as the map's key: as it is, or made for a view.
    static const std::string& KeyText(const std::string& name) { return name; }
    static std::string KeyText(std::string_view name) { return std::string(name); }
    // Changes whenever a field is added or removed (not when a value
    // changes): a pointer to a value found under one layout stays good, and
    // an absence stays one, while the layout is the same.
    std::uint64_t FieldLayout() const;
    // Changes whenever the fields may have changed: a field added, removed
    // or given another value, or changeable iterators handed out (FindField
    // and GetFields of a header that is not const). A header used again
    // whose next fields take its kept nodes again with the values they had
    // (ReuseFields, then stores of the same names and values) keeps it:
    // what was made from the fields under one count still holds.
    // Inline: a reply used again asks for it as it writes its head.
    std::uint64_t FieldContent() const
    {
        std::lock_guard lock(m_mutex);
        Settle();
        return m_content;
    }

    static constexpr std::size_t kSpareFields = 16;

private:
    // The field checks of Set and Add, each test made once.
    void CheckField(const std::string& name, const std::string& value) const;
    // The field of that name or the end; the caller holds the lock.
    FieldMap::const_iterator Locate(const std::string& name) const;
    // Name and Value: const std::string& or std::string (moved in).
    template <typename Name, typename Value>
    void Store(Name&& name, Value&& value);
    // Inserts a new field at `hint`, in a spare node when there is one; the
    // caller holds the lock.
    template <typename Name, typename Value>
    void Place(FieldMap::const_iterator hint, Name&& name, Value&& value);
    bool Insert(const std::string& name, const std::string& value);

    bool SharesUri() const noexcept { return !m_uri.has_value(); }
    // The header's own URI, made empty first when it read a lasting one.
    Uri& OwnUri();

    // None while the header reads a lasting URI.
    std::optional<Uri> m_uri;
    const Uri* m_uri_in_use;
    FieldMap m_fields;
    // Nodes of recycled fields; only a header used again has any.
    std::vector<FieldMap::node_type, StdAllocator<FieldMap::node_type>> m_spare;
    std::uint64_t m_layout = 0;
    std::uint64_t m_content = 0;
    // The nodes ReuseFields kept (m_stale[0, m_stale_count)); bit i of
    // m_taken_again is set once m_stale[i] holds a field again. The others
    // are no fields: every access lets them go before it looks at the map.
    std::array<FieldMap::iterator, kSpareFields> m_stale{};
    std::uint8_t m_stale_count = 0;
    std::uint16_t m_taken_again = 0;
    // The field layout once every kept node was taken again, and how many
    // there were: while the layout is still that one, the fields are those
    // very nodes, and the next ReuseFields keeps them as they stand in
    // m_stale (in map order) without walking the map.
    std::uint64_t m_layout_retaken = ~std::uint64_t{0};
    std::uint8_t m_retaken_count = 0;
    mutable util::LightLock m_mutex;

    // Under the lock. Const, as the nodes it lets go hold no fields.
    void Settle() const
    {
        if (m_stale_count != 0) {
            const_cast<Header*>(this)->LetStaleGo();
        }
    }
    void LetStaleGo();
    // ReuseFields' general case, under the lock: the nodes kept as they
    // stand, or all let go past kSpareFields of them. Out of line, so that
    // the reuse of the very nodes of the last use stays short.
    [[gnu::noinline]] void KeepNodesLocked();
    // A store of `name` while nodes are kept: true when a kept node of that
    // very name took the value again; otherwise the kept nodes are let go.
    template <typename Value>
    bool TakeStale(const std::string& name, Value&& value);
    // The checked store and insert of a field no kept node took.
    void StoreChecked(const std::string& name, const std::string& value);
    bool InsertChecked(const std::string& name, const std::string& value);
    // TakeStale's first half, inline for the fields a server stores on
    // every reply used again (the default fields, the content type): a kept
    // node of that very name takes the value again; false, with nothing
    // changed, when none holds the name (the store then goes its general
    // way, which lets the kept nodes go).
    [[gnu::always_inline]] bool RetakeKept(const std::string& name, const std::string& value)
    {
        std::lock_guard lock(m_mutex);
        return RetakeKeptLocked(name, value);
    }
    // The same under the lock; `value` is moved in when it is an rvalue.
    template <typename Value>
    [[gnu::always_inline]] bool RetakeKeptLocked(const std::string& name, Value&& value)
    {
        for (std::size_t i = 0; i < m_stale_count; ++i) {
            const FieldMap::iterator node = m_stale[i];
            if (((m_taken_again >> i) & 1U) == 0 && util::SameText(node->first, name)) {
                if (!util::SameText(node->second, value)) {
                    node->second = std::forward<Value>(value);
                    ++m_content;
                }
                m_taken_again = static_cast<std::uint16_t>(m_taken_again | (1U << i));
                ++m_layout;
                if (m_taken_again == (1U << m_stale_count) - 1) {
                    m_retaken_count = m_stale_count;
                    m_layout_retaken = m_layout;
                    m_stale_count = 0;
                    m_taken_again = 0;
                }
                return true;
            }
        }
        return false;
    }
};

template <typename Fields>
bool Header::RefreshFields(Fields& fields, bool* changed)
{
    std::lock_guard lock(m_mutex);
    Settle();
    const std::size_t count = fields.size();
    if (count != m_fields.size() || count > kRefreshedFields) {
        return false;
    }
    bool taken = false;
    // One field (a Host, mostly) is the map's only node: no search, and no
    // list of the nodes found.
    if (count == 1) {
        auto& field = *fields.begin();
        const auto it = m_fields.begin();
        if (!util::SameText(it->first, field.GetName())) {
            return false;
        }
        if (!util::SameText(it->second, field.GetValue())) {
            it->second = field.TakeValue();
            taken = true;
            ++m_content;
        }
        if (changed != nullptr) {
            *changed = taken;
        }
        return true;
    }
    FieldMap::iterator found[kRefreshedFields];
    std::size_t at = 0;
    for (const auto& field : fields) {
        const auto& name = field.GetName();
        const auto it = m_fields.lower_bound(KeyText(name));
        if (it == m_fields.end() || !util::SameText(it->first, name)) {
            return false;
        }
        // A name sent twice leaves another node without a value.
        for (std::size_t i = 0; i < at; ++i) {
            if (found[i] == it) {
                return false;
            }
        }
        found[at++] = it;
    }
    at = 0;
    for (auto& field : fields) {
        std::string& value = found[at++]->second;
        if (!util::SameText(value, field.GetValue())) {
            value = field.TakeValue();
            taken = true;
        }
    }
    if (taken) {
        ++m_content;
    }
    if (changed != nullptr) {
        *changed = taken;
    }
    return true;
}

class RequestHeader : public Header {
public:
    RequestHeader(const Uri& uri, RequestMethod method);
    // Takes the URI over as it is, with the allocator it was made on.
    RequestHeader(Uri&& uri, RequestMethod method);
    ~RequestHeader() override;
    RequestMethod GetMethod() const { return m_method; }

protected:
    RequestHeader(UriText uri, RequestMethod method);
    void SetMethod(RequestMethod method) { m_method = method; }

private:
    RequestMethod m_method;
};

class ReplyHeader : public Header {
public:
    // InvalidArgumentException "Invalid status code given" outside 100..599.
    ReplyHeader(std::uint16_t status, const Uri& uri);
    ReplyHeader(std::uint16_t status, std::string reason, const Uri& uri);
    ~ReplyHeader() override;

protected:
    // Reads `uri` in place: it must outlive the reply (see LastingUri).
    ReplyHeader(std::uint16_t status, LastingUri uri);
    // A reply used again: `status` with the table's reason, not set
    // explicitly, and no fields.
    void ResetReply(std::uint16_t status);
    // The reason is the table's text for the status (none was set).
    bool HasTableReason() const { return m_reason_from_table; }

public:
    // The reason follows the status unless one was set with SetReason. A
    // reason (here or given to the constructor) with a control character
    // other than a tab (CR, LF, NUL, ...) is refused with
    // InvalidArgumentException "Reason phrase holds a control character".
    void SetStatus(std::uint16_t status);
    void SetReason(const std::string& reason);
    std::uint16_t GetStatus() const { return m_status; }
    const std::string& GetReason() const { return m_reason; }

    // The reason text of a status: the table's, empty for a code of
    // 100..599 the table does not know (as HTTP allows);
    // InvalidArgumentException "Invalid status code given" otherwise.
    static std::string CheckStatus(std::uint16_t status);
    // The same without a copy: the table's text, empty for an unknown code.
    static const std::string& StatusText(std::uint16_t status);
    static void CheckReason(const std::string& reason);

private:
    std::uint16_t m_status;
    std::string m_reason;
    bool m_reason_set = false;
    // The reason is the table's text for the status.
    bool m_reason_from_table = false;
};

using StatusMap = std::map<std::uint16_t, std::string, std::less<std::uint16_t>,
                           StdAllocator<std::pair<const std::uint16_t, std::string>>>;

// The 61 known HTTP statuses and their reason texts; built once.
const StatusMap& GetStatusMap();

} // namespace ara::rest
