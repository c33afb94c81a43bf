// Route: one pattern, one method set, one handler.

#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

#include "ara/rest/exception.h"
#include "ara/rest/router.h"
#include "ara/rest/server_request.h"
#include "ara/rest/util/logger.h"
#include "http/request_body_error.h"

namespace ara::rest {
namespace {

// Decides whether one route takes a request and, if so, runs its handler. The path is taken from
// the URI, freed of dot segments if it has any, and checked for decoded "/" and NUL before a
// pattern sees it. The steps are separate so that a router can ready the path once and then call
// Run for each route. A mismatch and a failing handler both come back as Declined, which lets the
// caller go on to another route. Equality and order rest on pattern and methods, not on the
// handler.
const util::Logger& route_logger()
{
    static const util::Logger logger("ROUTE");
    return logger;
}

bool has_dot_segments(const Uri::Path& path)
{
    for (const auto& segment : path.GetSegments()) {
        const std::string_view text = segment.Text();
        if (text == "." || text == "..") {
            return true;
        }
    }
    return false;
}

// The request's path with "." and ".." removed (RFC 3986 section 5.2.4); a
// ".." at the root is dropped, so no path climbs above it.
Uri::Path without_dot_segments(const Uri::Path& path)
{
    Uri::Path result(path, GetDefaultAllocator());
    Uri::Path::Segments kept{StdAllocator<Uri::Path::Segment>(GetDefaultAllocator())};
    bool changed = false;
    // The kept segments work as a stack: "/a/../b/./c" pushes "a", pops it, then pushes "b" and
    // "c", giving "/b/c". "/a/.." leaves no segment, which is what the pattern "/" matches.
    for (const auto& segment : path.GetSegments()) {
        if (segment.Text() == ".") {
            changed = true;
        } else if (segment.Text() == "..") {
            changed = true;
            // pop_back on an empty list is undefined, so a ".." with nothing before it is just
            // dropped: "/../a" becomes "/a".
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else {
            kept.push_back(segment);
        }
    }
    if (changed) {
        result.SetSegments(kept);
    }
    return result;
}

std::string describe(const Route& route)
{
    std::ostringstream out;
    out << route;
    return out.str();
}

} // namespace

Route::Route(RequestMethod methods, Pattern&& pattern, const Handler& handler)
    : m_methods(methods), m_pattern(std::move(pattern)), m_handler(handler)
{
    // An empty method set shares no bit with a request's method, so a router could not pick such a
    // route. The pattern has already gone to the member when this throws.
    if (methods == RequestMethod::kNone) {
        throw InvalidArgumentException("Cannot create route with RequestMethod::None");
    }
}

Route::Route(RequestMethod methods, const Pattern& pattern, const Handler& handler)
    : m_methods(methods), m_pattern(pattern), m_handler(handler)
{
    if (methods == RequestMethod::kNone) {
        throw InvalidArgumentException("Cannot create route with RequestMethod::None");
    }
}

// Does not look at the request's method; that choice is the caller's.
Route::Upshot Route::operator()(const ServerRequest& request, ServerReply& reply) const
{
    // Declared here because path may point into it, so it has to live until Run returns.
    std::optional<Uri::Path> cleaned;
    const Uri::Path* path = RoutablePath(request.GetHeader().GetUri(), cleaned);
    return path == nullptr ? Upshot::Declined : Run(request, reply, *path);
}

// Gives the path as it was sent, without a copy, or null. The flag tells the null results apart:
// with dotted true the path may still be routable once cleaned, with dotted false no route can
// take it.
const Uri::Path* Route::SentRoutablePath(const Uri& uri, bool& dotted)
{
    dotted = false;
    if (!uri.HasPath()) {
        return nullptr;
    }
    const Uri::Path& path = uri.GetPath();
    if (has_dot_segments(path)) {
        dotted = true;
        return nullptr;
    }
    return Pattern::IsMatchable(path) ? &path : nullptr;
}

// The result points into uri or into cleaned, so both must outlive its use. Null means that there
// is no path or that a segment holds "/" or NUL.
const Uri::Path* Route::RoutablePath(const Uri& uri, std::optional<Uri::Path>& cleaned)
{
    if (!uri.HasPath()) {
        return nullptr;
    }
    // Most paths have no dot segment: they are matched as they are, without
    // a copy.
    const Uri::Path* path = &uri.GetPath();
    if (has_dot_segments(*path)) {
        path = &cleaned.emplace(without_dot_segments(*path));
    }
    return Pattern::IsMatchable(*path) ? path : nullptr;
}

// The path must have passed Pattern::IsMatchable, since neither match called here repeats that
// check.
Route::Upshot Route::Run(const ServerRequest& request, ServerReply& reply, const Uri::Path& path) const
{
    // Most routes tried decline: a literal one before any capture list.
    if (m_pattern.m_literal && !m_pattern.MatchLiteral(path.GetSegments())) {
        return Upshot::Declined;
    }
    Matches matches;
    if (!m_pattern.m_literal && !m_pattern.MatchMatchable(path, matches)) {
        return Upshot::Declined;
    }
    try {
        return m_handler(request, reply, matches);
    } catch (const impl::RequestBodyError&) {
        // The client's fault, not the route's: the server answers it with
        // its status (400, 413, 415); another route would meet it again.
        throw;
    } catch (const std::exception& e) {
        // The failure stops here: after the log entry the route declines, and the router goes on
        // with the next one.
        route_logger().LogFatal() << "Failed to call handler for" << describe(*this) << ", details:" << e.what();
    } catch (...) {
        route_logger().LogFatal() << "Failed to call handler for" << describe(*this) << "details: unknown";
    }
    return Upshot::Declined;
}

// The handler does not count: two routes with the same methods and pattern are equal even if they
// call different handlers.
bool Route::operator==(const Route& other) const
{
    return this == &other || (m_methods == other.m_methods && m_pattern == other.m_pattern);
}

bool Route::operator<(const Route& other) const
{
    // The pattern decides first and the numeric value of the method set breaks a tie, so neither
    // of two equal routes is less than the other.
    if (m_pattern == other.m_pattern) {
        return static_cast<std::uint32_t>(m_methods) < static_cast<std::uint32_t>(other.m_methods);
    }
    return m_pattern < other.m_pattern;
}

bool Route::operator>(const Route& other) const
{
    if (m_pattern == other.m_pattern) {
        return static_cast<std::uint32_t>(m_methods) > static_cast<std::uint32_t>(other.m_methods);
    }
    return m_pattern > other.m_pattern;
}

std::ostream& operator<<(std::ostream& out, const Route& route)
{
    return out << "Route[" << route.GetRequestMethod() << ", " << route.GetPattern().GetText() << "]";
}

} // namespace ara::rest
