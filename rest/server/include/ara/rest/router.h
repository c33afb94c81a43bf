#pragma once

// Routing of a server's requests: a Route joins a set of request methods, a
// path pattern and a handler; a Router keeps its routes ordered by a
// comparator, tries those that accept the request's method in that order and
// falls back to its default handler.
//
// Patterns are "/" alone, or segments each preceded by "/" (optionally after
// a leading "**"); a segment is a literal, "*" (one path segment, captured)
// or "**" (zero or more path segments, each captured). Matching works on the
// path's segments as split before percent-decoding, after "." and ".."
// segments were removed (RFC 3986 section 5.2.4); a path segment that decodes
// to a text holding "/" or NUL never matches, so no capture can carry them.
//
// A WEBSOCKET (notification) or HEAD request that no route of its method
// takes is routed again as GET.
//
// Routing takes a copy of the route list and holds no lock while handlers
// run, so a handler may add or remove routes; the change applies from the
// next request.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/iterator_range.h"
#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"
#include "ara/rest/util/light_lock.h"

namespace ara::rest {

class ServerRequest;
class ServerReply;

class Match {
public:
    explicit Match(std::string text) : m_text(std::move(text)) {}
    explicit Match(const Uri::Path::Segment& segment) : m_text(segment.Get()) {}

    std::string Get() const { return m_text; }
    // "0"/"1" or "true"/"false"; anything else (also the empty text) gives
    // `default_value`.
    bool GetAs(bool default_value) const;

private:
    std::string m_text;
};

class Matches {
public:
    using List = std::vector<Match, StdAllocator<Match>>;
    using const_iterator = List::const_iterator;

    Matches() : m_matches(StdAllocator<Match>(GetDefaultAllocator())) {}

    std::size_t Count() const { return m_matches.size(); }
    // std::out_of_range when `index` is not below Count().
    const Match& Get(std::size_t index) const { return m_matches.at(index); }
    const Match& operator[](std::size_t index) const { return m_matches.at(index); }
    IteratorRange<const_iterator> Get() const { return {m_matches.begin(), m_matches.end()}; }
    const_iterator begin() const { return m_matches.begin(); }
    const_iterator end() const { return m_matches.end(); }

    void Clear() { m_matches.clear(); }
    void AddMatch(const Match& match) { m_matches.push_back(match); }
    void AddMatch(const Uri::Path::Segment& segment) { m_matches.emplace_back(segment); }
    void AddMatches(const Matches& other) { m_matches.insert(m_matches.end(), other.begin(), other.end()); }

private:
    List m_matches;
};

class Pattern {
public:
    static constexpr char sSeparator = '/';
    static constexpr char sWildcard = '*';

    // The working state of one match.
    struct StateData {
        std::string::const_iterator cursor;
        std::string::const_iterator end;
        Uri::Path::Segments::const_iterator segment;
        Uri::Path::Segments::const_iterator segments_end;
        std::string token;
        Matches captures;
    };
    using Step = std::function<bool(StateData&)>;

    // InvalidArgumentException for a text outside the grammar above.
    explicit Pattern(std::string text);

    // InvalidArgumentException "Pattern cannot be empty." or "Pattern must
    // begin with a greedy wildcard '**' or slash '/': <text>"; true otherwise.
    bool Validate() const;
    // True when `path` matches; the captures are then appended to `matches`
    // (nothing is appended on failure). The path is taken as it is: the
    // Route removes dot segments before it asks.
    bool Match(const Uri::Path& path, Matches& matches) const;

    const std::string& GetText() const { return m_text; }

    static bool IsWildCard(const std::string& text);
    static bool IsGreedyWildcard(const std::string& text);
    static bool IsPathEnd(const StateData& state);

    Step TransitionTo(StateData& state) const;
    bool TransitionNormal(StateData& state) const;
    bool TransitionWildcard(StateData& state) const;
    bool TransitionGreedyWildcard(StateData& state) const;
    bool TransitionPostcheck(StateData& state) const;

    bool operator<(const Pattern& other) const { return m_text < other.m_text; }
    bool operator>(const Pattern& other) const { return m_text > other.m_text; }
    bool operator==(const Pattern& other) const { return m_text == other.m_text; }
    bool operator!=(const Pattern& other) const { return m_text != other.m_text; }

private:
    friend class Route;
    friend class Router;

    // False when a segment of `path` decodes to a text holding "/" or NUL:
    // no pattern matches such a path.
    static bool IsMatchable(const Uri::Path& path);
    // Match for a path IsMatchable took.
    bool MatchMatchable(const Uri::Path& path, Matches& matches) const;
    // Match for a pattern without wildcards.
    bool MatchLiteral(const Uri::Path::Segments& segments) const;
    // False when the path surely does not match: a literal pattern of
    // another segment count, or with a segment of another length or first
    // byte. A router tries every route in turn and most decline, so the
    // test is inline; a pattern it passes is matched in full.
    bool MayMatch(const Uri::Path::Segments& segments) const
    {
        if (!m_literal) {
            return true;
        }
        if (segments.size() != m_literal_segments.size()) {
            return false;
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::string& text = segments[i].Text();
            const std::string& literal = m_literal_segments[i];
            if (text.size() != literal.size() || (!text.empty() && text.front() != literal.front())) {
                return false;
            }
        }
        return true;
    }

    std::string m_text;
    // No wildcard in the text, known once: Match runs per route per request.
    bool m_literal = false;
    // A literal pattern's segments, split once.
    std::vector<std::string> m_literal_segments;
};

std::ostream& operator<<(std::ostream& out, const Pattern& pattern);

class Route {
public:
    enum class Upshot : std::uint8_t {
        Handled = 0,
        Declined = 1,
        Rejected = 2,
    };
    using Handler = std::function<Upshot(const ServerRequest&, ServerReply&, const Matches&)>;

    // InvalidArgumentException "Cannot create route with RequestMethod::None"
    // for an empty method set.
    Route(RequestMethod methods, Pattern&& pattern, const Handler& handler);
    Route(RequestMethod methods, const Pattern& pattern, const Handler& handler);

    const Pattern& GetPattern() const { return m_pattern; }
    RequestMethod GetRequestMethod() const { return m_methods; }

    // Declined when the request has no path, the path does not match, or the
    // handler throws (logged); otherwise what the handler returns. A fault of
    // the request's body (impl::RequestBodyError) passes on to the server,
    // which answers it with its status.
    Upshot operator()(const ServerRequest& request, ServerReply& reply) const;

    bool operator==(const Route& other) const;
    bool operator!=(const Route& other) const { return !(*this == other); }
    bool operator<(const Route& other) const;
    bool operator>(const Route& other) const;

private:
    friend class Router;

    // The path every route matches for `uri`: its own, or a copy without dot
    // segments left in `cleaned`; null when no route can take it (no path,
    // or a segment no pattern matches). A router makes it once per request
    // rather than once per route tried.
    static const Uri::Path* RoutablePath(const Uri& uri, std::optional<Uri::Path>& cleaned);
    // The same for the path as it was sent, which most requests' is: null
    // when no route can take it, or when it has dot segments (then `dotted`
    // is set and RoutablePath makes the copy).
    static const Uri::Path* SentRoutablePath(const Uri& uri, bool& dotted);
    // operator() with the request's routable path made already.
    Upshot Run(const ServerRequest& request, ServerReply& reply, const Uri::Path& path) const;

    RequestMethod m_methods;
    Pattern m_pattern;
    Handler m_handler;
};

std::ostream& operator<<(std::ostream& out, const Route& route);

class Router {
public:
    using Comparator = std::function<bool(const Route&, const Route&)>;
    using RouteList = std::vector<Route, StdAllocator<Route>>;
    using DefaultHandler = std::function<void(const ServerRequest&, ServerReply&)>;

    explicit Router(Allocator* allocator = GetDefaultAllocator());
    Router(Comparator comparator, Allocator* allocator);
    Router(Comparator comparator, RouteList routes);
    Router(std::initializer_list<Route> routes, Allocator* allocator);
    Router(std::initializer_list<Route> routes, Comparator comparator, Allocator* allocator);

    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Set before the router serves requests (no lock).
    void SetDefaultHandler(const DefaultHandler& handler) { m_default_handler = handler; }

    std::size_t RouteCount() const;
    // The ends are read under the lock; they stay valid until the list changes.
    IteratorRange<RouteList::const_iterator> Routes() const;
    // Routes changed through these iterators are routed only when the list
    // is copied for each request, which the router does from then on.
    IteratorRange<RouteList::iterator> Routes();
    RouteList CopyRoutes() const;
    void Clear();
    RouteList::const_iterator FindRoute(const Route& route) const;
    bool HasRoute(const Route& route) const;

    // Inserts a copy unless an equal route is listed; keeps the order.
    Router& InsertRoute(const Route& route);
    Router& InsertRoutes(IteratorRange<RouteList::const_iterator> routes);
    Router& InsertRoutes(IteratorRange<std::vector<Route>::const_iterator> routes);
    // LogicException "Route already exists" when an equal route is listed.
    Router& Emplace(RequestMethod methods, const Pattern& pattern, const Route::Handler& handler);
    Router& EmplaceRoute(RequestMethod methods, const Pattern& pattern, const Route::Handler& handler);
    Router& EmplaceRoute(RequestMethod methods, const Pattern&& pattern, const Route::Handler& handler);
    bool RemoveRoute(const Route& route);
    void RemoveRoute(RouteList::const_iterator position);
    // Sorts with the comparator; no lock (used before serving).
    void Sort();

    Route::Upshot HandleRouting(RequestMethod method, const RouteList& routes, const ServerRequest& request,
                                ServerReply& reply) const;
    void operator()(const ServerRequest& request, ServerReply& reply) const;

private:
    // HandleRouting along the routable path made already.
    static Route::Upshot RouteAlong(RequestMethod method, const RouteList& routes, const Uri::Path& path,
                                    const ServerRequest& request, ServerReply& reply);
    using Snapshot = std::shared_ptr<const RouteList>;

    void insert_locked(const Route& route);
    // The list as it is now, shared by the requests routed until it changes.
    Snapshot snapshot() const;

    DefaultHandler m_default_handler;
    Comparator m_comparator;
    RouteList m_routes;
    // Taken once per request for the snapshot: the light lock.
    mutable util::LightLock m_mutex;
    // Made on the first request after a change, dropped by every change: a
    // request holds the list it began with while routes come and go.
    mutable Snapshot m_snapshot;
    bool m_lent_mutable = false;
};

} // namespace ara::rest
