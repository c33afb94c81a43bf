#pragma once

// The URI value of the REST stack. A Uri keeps its parts (scheme, user
// information, host, port, path, query, fragment) and two texts built from
// them after every change: the encoded form and its percent-decoded plain
// form, so ToString costs nothing. Path and query are lists (segments, key
// and value parameters) whose items are kept decoded; a text is split at its
// delimiters before its pieces are decoded, so an encoded "/", "&" or "="
// (%2F, %26, %3D) stays data, and each piece is encoded again on output.
//
// Parsing follows RFC 3986 where the REST stack depends on it: a scheme is
// recognised only before the first "/", "?" or "#", ports above 65535 are
// refused, and setting a Uri from text replaces all its parts. Objects are
// made and changed step by step through Uri::Builder. No locking: a Uri may
// be read by several threads but not changed while it is read.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest {

class Uri {
public:
    class Builder;

    enum class Part : std::uint32_t {
        kScheme = 0x02,
        kUserInfo = 0x04,
        kHost = 0x08,
        kPort = 0x10,
        kPath = 0x20,
        kQuery = 0x40,
        kFragment = 0x80,
        kUri = 0xFFFFFFFF,
    };

    // The path: a list of decoded segments (never empty ones from a text)
    // with a leading and a trailing slash setting.
    class Path {
    public:
        class Segment {
        public:
            explicit Segment(std::string text) : m_text(std::move(text)) {}
            void Set(std::string text) { m_text = std::move(text); }
            std::string Get() const { return m_text; }
            const std::string& Text() const noexcept { return m_text; }
            bool operator==(const Segment& other) const { return m_text == other.m_text; }
            bool operator!=(const Segment& other) const { return m_text != other.m_text; }
            bool operator<(const Segment& other) const { return m_text < other.m_text; }

        private:
            std::string m_text;
        };
        using Segments = std::vector<Segment, StdAllocator<Segment>>;

        // No segments, no leading slash, the trailing-slash setting on.
        explicit Path(Allocator* allocator = GetDefaultAllocator());
        Path(const Path& other, Allocator* allocator = GetDefaultAllocator());
        Path(Path&& other) noexcept;
        Path& operator=(const Path& other);
        Path& operator=(Path&& other);
        ~Path() = default;

        // Replaces everything from an encoded path text.
        void SetPath(const std::string& text);
        const std::string& ToString(bool encoded) const { return encoded ? m_encoded : m_plain; }
        const Segments& GetSegments() const { return m_segments; }
        std::size_t NumSegments() const { return m_segments.size(); }
        Segment GetSegment(std::size_t index) const { return m_segments.at(index); }
        Segment GetSegment(Segments::const_iterator position) const;
        util::StringVector GetStringSegments() const;
        // Replaces the segments by these, empty ones included.
        void SetSegments(const Segments& segments);
        // Replaces the segments by the non-empty strings.
        template <typename Alloc>
        void SetStringSegments(const std::vector<std::string, Alloc>& strings)
        {
            assign_strings(0, strings.data(), strings.data() + strings.size());
        }
        // Keeps the first `index` segments and appends the non-empty strings.
        template <typename Alloc>
        void SetSegmentsFrom(std::size_t index, const std::vector<std::string, Alloc>& strings)
        {
            check_position(index);
            assign_strings(index, strings.data(), strings.data() + strings.size());
        }
        void AppendSegment(std::string text);
        void ReplaceSegment(const std::string& old_text, const std::string& new_text);
        void EraseSegment(const std::string& text);
        void EraseSegment(std::size_t index);
        void Clear();

        bool HasLeadingSlash() const noexcept { return m_leading; }
        bool HasTrailingSlash() const noexcept { return m_trailing; }

        // Paths are equal when their segments and slashes are: the encoded
        // texts tell "a%2Fb" (one segment) from "a/b" (two).
        bool operator==(const Path& other) const { return m_encoded == other.m_encoded; }
        bool operator!=(const Path& other) const { return m_encoded != other.m_encoded; }
        bool operator<(const Path& other) const { return m_encoded < other.m_encoded; }

    private:
        friend class Uri;
        void assign_strings(std::size_t keep, const std::string* first, const std::string* last);
        void check_position(std::size_t index) const;
        void set(Segments segments, bool leading, bool trailing);
        void rebuild();

        Segments m_segments;
        std::string m_plain;
        std::string m_encoded;
        bool m_leading = false;
        bool m_trailing = true;
    };

    // The query: key and value parameters, decoded, in order.
    class Query {
    public:
        class Parameter {
        public:
            Parameter(std::string key, std::string value) : m_key(std::move(key)), m_value(std::move(value)) {}
            std::string GetKey() const { return m_key; }
            std::string GetValue() const { return m_value; }
            const std::string& Key() const noexcept { return m_key; }
            const std::string& Value() const noexcept { return m_value; }
            void SetKey(std::string key) { m_key = std::move(key); }
            void SetValue(std::string value) { m_value = std::move(value); }
            bool HasValue() const { return !m_value.empty(); }
            // key "=" value, the "=" also for an empty value.
            std::string ToString() const { return m_key + "=" + m_value; }
            std::pair<std::string, std::string> ToPair() const { return {m_key, m_value}; }
            bool operator==(const Parameter& other) const { return ToString() == other.ToString(); }
            bool operator!=(const Parameter& other) const { return !(*this == other); }
            bool operator<(const Parameter& other) const { return ToString() < other.ToString(); }
            bool operator==(const std::string& text) const { return ToString() == text; }
            bool operator!=(const std::string& text) const { return ToString() != text; }

        private:
            std::string m_key;
            std::string m_value;
        };
        using Parameters = std::vector<Parameter, StdAllocator<Parameter>>;

        explicit Query(Allocator* allocator = GetDefaultAllocator());
        Query(const Query& other, Allocator* allocator = GetDefaultAllocator());
        Query(Query&& other) noexcept;
        Query& operator=(const Query& other);
        Query& operator=(Query&& other);
        ~Query() = default;

        // Replaces everything from an encoded query text (without "?").
        void SetQuery(const std::string& text);
        const std::string& ToString(bool encoded) const { return encoded ? m_encoded : m_plain; }
        std::size_t NumParameters() const { return m_parameters.size(); }
        const Parameters& GetParameters() const { return m_parameters; }
        const Parameter& GetParameter(std::size_t index) const { return m_parameters.at(index); }
        bool HasKey(const std::string& key) const { return Find(key) != m_parameters.end(); }
        Parameters::const_iterator Find(const std::string& key) const;
        // The value of the first parameter with the key, or "".
        std::string GetValue(const std::string& key) const;
        // An empty key does nothing; the first parameter with the key gets
        // the value, else the pair is appended.
        void SetParameter(const std::string& key, const std::string& value);
        void ReplaceParameter(const std::string& key, const std::string& new_key);
        void ReplaceParameter(const std::string& key, const std::string& new_key, const std::string& new_value);
        void RemoveParameter(const std::string& key);
        void RemoveParameter(std::size_t index);
        void Clear();

        bool operator==(const Query& other) const { return m_encoded == other.m_encoded; }
        bool operator!=(const Query& other) const { return m_encoded != other.m_encoded; }
        bool operator<(const Query& other) const { return m_encoded < other.m_encoded; }
        bool operator==(const std::string& text) const { return m_plain == text; }
        bool operator!=(const std::string& text) const { return m_plain != text; }

    private:
        Parameters::iterator find(const std::string& key);
        void rebuild();

        Parameters m_parameters;
        std::string m_plain;
        std::string m_encoded;
    };

    explicit Uri(Allocator* allocator = GetDefaultAllocator());
    // Copies every part; path and query into containers of `allocator`.
    Uri(const Uri& other, Allocator* allocator = GetDefaultAllocator());
    Uri(Uri&& other) noexcept;
    Uri& operator=(const Uri& other);
    Uri& operator=(Uri&& other);
    virtual ~Uri();

    const std::string& ToString(bool encoded) const { return encoded ? m_encoded : m_plain; }
    std::string GetScheme() const { return m_scheme; }
    std::string GetUserinfo() const { return m_userinfo; }
    std::string GetHost() const { return m_host; }
    std::uint16_t GetPort() const { return m_port; }
    std::string GetFragment() const { return m_fragment; }
    const Path& GetPath() const { return m_path; }
    const Query& GetQuery() const { return m_query; }
    bool HasScheme() const { return !m_scheme.empty(); }
    bool HasUserinfo() const { return !m_userinfo.empty(); }
    bool HasHost() const { return !m_host.empty(); }
    bool HasPort() const { return m_port != 0; }
    bool HasFragment() const { return !m_fragment.empty(); }
    bool HasPath() const { return !m_path.ToString(false).empty(); }
    bool HasQuery() const { return !m_query.ToString(false).empty(); }
    bool IsRelative() const { return m_scheme.empty(); }
    // Scheme, host, path, query and fragment all empty.
    bool IsEmpty() const;
    bool IsOpaque() const;
    bool IsHierarchical() const;
    std::uint16_t GetDefaultPort() const;
    std::string GetAuthority() const;
    std::string ToStringEncoded() const;
    // Throws InvalidArgumentException "Invalid Uri length" beyond 2048
    // encoded characters.
    void ValidateUriLength() const;

    // Makes this Uri exactly the parsed text (all parts replaced).
    Uri& SetUri(std::string text);
    Uri& SetScheme(const std::string& scheme);
    Uri& SetHost(const std::string& host);
    Uri& SetPort(std::uint16_t port);
    Uri& SetQuery(const std::string& text);
    Uri& SetQuery(const Query& query);
    Uri& SetUserinfo(const std::string& text);
    Uri& SetFragment(const std::string& text);
    Uri& ClearQuery();
    Uri& Clear();
    // Rebuilds both texts after a part was changed in place.
    void Update();

    // Part texts and the operations on whole URIs.
    std::string GetPart(Part part, bool encoded) const;
    std::string GetPartCombination(Part part) const;
    std::string GetSchemePart(Part part) const;
    std::string GetUserInfoPart(Part part) const;
    std::string GetHostPart(Part part) const;
    std::string GetPortPart(Part part) const;
    std::string GetPathPart(Part part) const;
    std::string GetQueryPart(Part part) const;
    std::string GetFragmentPart(Part part) const;
    std::string GetPathAndQuery() const;
    std::string GetPathEtc() const;
    // RFC 3986 section 5.2: this Uri is the base.
    Uri& Resolve(const Uri& reference);
    Uri& Normalize();
    Uri& Relativize(const Uri& other);
    void RemoveDotSegments(bool drop_unmatched_parents);
    void MergePath(const Path& reference);
    void BuildPath(const Path::Segments& segments, bool leading, bool trailing);

    // Equal when all parts are (the encoded texts); against a text the
    // plain form is compared.
    bool operator==(const Uri& other) const { return m_encoded == other.m_encoded; }
    bool operator!=(const Uri& other) const { return m_encoded != other.m_encoded; }
    bool operator<(const Uri& other) const { return m_encoded < other.m_encoded; }
    bool operator==(const std::string& text) const { return m_plain == text; }
    bool operator!=(const std::string& text) const { return m_plain != text; }
    bool operator<(const std::string& text) const { return m_plain < text; }

    // Appends `input` percent-encoded to `output`: unreserved characters and
    // the reserved "#&+/:;=?@" pass unless named in `extra`; everything
    // else, "%" included, becomes "%XX".
    static void Encode(const std::string& input, std::string& output, const std::string& extra);
    static std::string Encode(const std::string& input);
    // Throws InvalidArgumentException for a "%" without two hex digits.
    static std::string Decode(const std::string& text);
    static std::string HexToString(const std::string& digits);

    static constexpr std::size_t kMaxLength = 2048;

private:
    void set_plain_path(std::string&& text);
    void parse(const std::string& text);
    void parse_authority(const std::string& text, std::size_t& cursor);
    void parse_host_and_port(const std::string& text);
    void parse_path_query_fragment(const std::string& text, std::size_t cursor);
    std::uint16_t default_port_of(const std::string& scheme) const;

    Allocator* m_allocator;
    std::string m_encoded;
    std::string m_plain;
    Path m_path;
    Query m_query;
    std::string m_scheme;
    std::string m_userinfo;
    std::string m_host;
    std::uint16_t m_port = 0;
    std::string m_fragment;
};

constexpr Uri::Part operator|(Uri::Part a, Uri::Part b) noexcept
{
    return static_cast<Uri::Part>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

std::ostream& operator<<(std::ostream& out, const Uri& uri);
std::ostream& operator<<(std::ostream& out, const Uri::Path& path);
std::ostream& operator<<(std::ostream& out, const Uri::Path::Segment& segment);
std::ostream& operator<<(std::ostream& out, const Uri::Query& query);
std::ostream& operator<<(std::ostream& out, const Uri::Query::Parameter& parameter);

// Holds one Uri and changes it in place; the changing operations return the
// builder, so calls chain; ToUri hands out a copy.
class Uri::Builder {
public:
    explicit Builder(Allocator* allocator = GetDefaultAllocator());
    Builder(const std::string& text, Allocator* allocator = GetDefaultAllocator());
    Builder(const Uri& uri, Allocator* allocator = GetDefaultAllocator());
    Builder(Uri&& uri, Allocator* allocator = GetDefaultAllocator());

    Builder& SetUri(const std::string& text);
    Builder& SetUri(const Uri& uri);
    Builder& operator()(const std::string& text) { return SetUri(text); }
    Builder& operator()();
    Builder& Path(const std::string& text);
    Builder& Path(const Uri::Path& path);
    Builder& Query(const std::string& text);
    Builder& Query(const Uri::Query& query);
    Builder& Fragment();
    Builder& Scheme(Uri&& uri);
    Builder& UserInfo(Uri&& uri);
    Builder& Host(Uri&& uri);
    Builder& Port(Uri&& uri);
    Builder& Resolve(const Uri& reference);
    Builder& Normalize();
    Builder& Relativize(const Uri& other);

    Uri ToUri() const { return Uri(m_uri, GetDefaultAllocator()); }
    Uri::Path ToPath() const { return Uri::Path(m_uri.GetPath(), GetDefaultAllocator()); }
    Uri::Query ToQuery() const { return Uri::Query(m_uri.GetQuery(), GetDefaultAllocator()); }
    operator Uri&() { return m_uri; }
    operator const Uri&() const { return m_uri; }

private:
    Uri m_uri;
};

// Free forms: each works on a copy made through a builder with `allocator`.
std::string ToString(const Uri& uri, Allocator* allocator = GetDefaultAllocator());
std::string ToString(const Uri& uri, Uri::Part part, bool encoded, Allocator* allocator = GetDefaultAllocator());
std::string ToString(const Uri& uri, Uri::Part part, Allocator* allocator = GetDefaultAllocator());
Uri Resolve(const Uri& uri, const Uri& reference, Allocator* allocator = GetDefaultAllocator());
Uri Normalize(const Uri& uri, Allocator* allocator = GetDefaultAllocator());
Uri Relativize(const Uri& uri, const Uri& other, Allocator* allocator = GetDefaultAllocator());

} // namespace ara::rest
