// Router: the ordered route list and the routing of one request.

#include <algorithm>
#include <optional>

#include "ara/rest/exception.h"
#include "ara/rest/router.h"
#include "ara/rest/server_request.h"
#include "ara/rest/util/logger.h"
#include "http/request_body_error.h"

namespace ara::rest {
namespace {

// Keeps routes in comparator order and hands each request to the first one that does not decline.
// Changes are made under the mutex and drop the cached snapshot; a request takes a snapshot and
// runs its handlers without holding the lock. The path is made ready once, then the routes are
// tried for the request's method and, for some methods, again for GET. If no route handled the
// request, the default handler gets it.
const util::Logger& router_logger()
{
    static const util::Logger logger("ROUTER");
    return logger;
}

// Method sets are bit masks, so a route made for several methods is found by any one of them.
bool shares_method(RequestMethod a, RequestMethod b)
{
    return (static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b)) != 0;
}

} // namespace

Router::Router(Allocator* allocator) : Router(std::less<Route>(), allocator) {}

Router::Router(Comparator comparator, Allocator* allocator)
    : m_comparator(std::move(comparator)), m_routes(StdAllocator<Route>(allocator))
{
}

// The given list may be in any order, and insert_locked relies on a sorted one. Equal routes in it
// are all kept, as sorting removes nothing.
Router::Router(Comparator comparator, RouteList routes)
    : m_comparator(std::move(comparator)), m_routes(std::move(routes))
{
    Sort();
}

Router::Router(std::initializer_list<Route> routes, Allocator* allocator)
    : Router(routes, std::less<Route>(), allocator)
{
}

Router::Router(std::initializer_list<Route> routes, Comparator comparator, Allocator* allocator)
    : m_comparator(std::move(comparator)), m_routes(routes.begin(), routes.end(), StdAllocator<Route>(allocator))
{
    Sort();
}

std::size_t Router::RouteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_routes.size();
}

// The lock covers only the making of the range. The caller must see to it that the routes do not
// change while the range is in use; CopyRoutes gives a list free of that condition.
IteratorRange<Router::RouteList::const_iterator> Router::Routes() const
{
    std::lock_guard lock(m_mutex);
    return {m_routes.cbegin(), m_routes.cend()};
}

IteratorRange<Router::RouteList::iterator> Router::Routes()
{
    std::lock_guard lock(m_mutex);
    // Through these iterators a caller can change routes without the router noticing, so from here
    // on no snapshot may be reused. No method below sets the flag back.
    m_lent_mutable = true;
    m_snapshot.reset();
    return {m_routes.begin(), m_routes.end()};
}

Router::RouteList Router::CopyRoutes() const
{
    std::lock_guard lock(m_mutex);
    return RouteList(m_routes, m_routes.get_allocator());
}

// Requests share one copy until the routes change: two requests in a row get the same list, and
// after an insertion the next one makes a new copy. A request still holding the old list keeps it
// alive through its pointer.
Router::Snapshot Router::snapshot() const
{
    std::lock_guard lock(m_mutex);
    if (m_lent_mutable) {
        return std::make_shared<const RouteList>(m_routes, m_routes.get_allocator());
    }
    if (!m_snapshot) {
        m_snapshot = std::make_shared<const RouteList>(m_routes, m_routes.get_allocator());
    }
    return m_snapshot;
}

void Router::Clear()
{
    std::lock_guard lock(m_mutex);
    m_routes.clear();
    m_snapshot.reset();
}

// Gives the end position when no route is equal. The position is used after the lock is released,
// so it holds only as long as the list stays unchanged.
Router::RouteList::const_iterator Router::FindRoute(const Route& route) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_routes.cbegin(), m_routes.cend(), route);
}

bool Router::HasRoute(const Route& route) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_routes.cbegin(), m_routes.cend(), route) != m_routes.cend();
}

// Must be called with m_mutex held. The new route goes before the first listed one that it orders
// ahead of: with "/a" and "/c" listed for the same methods, the default order puts "/b" before
// "/c". Routes the comparator ranks equal stay in the order they were inserted.
void Router::insert_locked(const Route& route)
{
    const auto position = std::find_if(m_routes.begin(), m_routes.end(),
                                       [&](const Route& listed) { return m_comparator(route, listed); });
    m_routes.insert(position, route);
    m_snapshot.reset();
}

Router& Router::InsertRoute(const Route& route)
{
    // The check and the insertion under one lock: two threads inserting the
    // same route leave one copy.
    std::lock_guard lock(m_mutex);
    // An equal route already listed stays with its own handler and the new one is dropped
    // silently, whereas Emplace throws.
    if (std::find(m_routes.cbegin(), m_routes.cend(), route) == m_routes.cend()) {
        insert_locked(route);
    }
    return *this;
}

Router& Router::InsertRoutes(IteratorRange<RouteList::const_iterator> routes)
{
    // Each insertion takes the lock on its own, so a request on another thread can meet a list
    // with only some of the routes added.
    for (const Route& route : routes) {
        InsertRoute(route);
    }
    return *this;
}

Router& Router::InsertRoutes(IteratorRange<std::vector<Route>::const_iterator> routes)
{
    for (const Route& route : routes) {
        InsertRoute(route);
    }
    return *this;
}

Router& Router::Emplace(RequestMethod methods, const Pattern& pattern, const Route::Handler& handler)
{
    // Built before the lock is taken, so an empty method set is refused without touching the list.
    const Route route(methods, pattern, handler);
    std::lock_guard lock(m_mutex);
    if (std::find(m_routes.cbegin(), m_routes.cend(), route) != m_routes.cend()) {
        throw LogicException("Route already exists");
    }
    insert_locked(route);
    return *this;
}

Router& Router::EmplaceRoute(RequestMethod methods, const Pattern& pattern, const Route::Handler& handler)
{
    return Emplace(methods, pattern, handler);
}

// A const rvalue cannot be moved from, so this does the same as the overload above.
Router& Router::EmplaceRoute(RequestMethod methods, const Pattern&& pattern, const Route::Handler& handler)
{
    return Emplace(methods, pattern, handler);
}

bool Router::RemoveRoute(const Route& route)
{
    std::lock_guard lock(m_mutex);
    // Takes out the first equal route only; the snapshot is kept if there is none.
    const auto position = std::find(m_routes.cbegin(), m_routes.cend(), route);
    if (position == m_routes.cend()) {
        return false;
    }
    m_routes.erase(position);
    m_snapshot.reset();
    return true;
}

// The position must belong to this router's list and still be valid; the end position is accepted
// and does nothing.
void Router::RemoveRoute(RouteList::const_iterator position)
{
    std::lock_guard lock(m_mutex);
    if (position != m_routes.cend()) {
        m_routes.erase(position);
        m_snapshot.reset();
    }
}

// Takes no lock; the constructors call it before another thread can know the router. std::sort is
// not stable, so routes the comparator ranks equal may end up in any order.
void Router::Sort()
{
    std::sort(m_routes.begin(), m_routes.end(), m_comparator);
    m_snapshot.reset();
}

Route::Upshot Router::HandleRouting(RequestMethod method, const RouteList& routes, const ServerRequest& request,
                                    ServerReply& reply) const
{
    // The path is readied once for every route tried: each would decline
    // a request that has none it can match. Most paths are routed as they
    // were sent; only one with dot segments takes the room for a copy.
    const Uri& uri = request.GetHeader().GetUri();
    bool dotted = false;
    if (const Uri::Path* path = Route::SentRoutablePath(uri, dotted)) {
        return RouteAlong(method, routes, *path, request, reply);
    }
    // Without dot segments, null means that the path is absent or holds a decoded "/" or NUL, and
    // cleaning would not help.
    if (!dotted) {
        return Route::Upshot::Declined;
    }
    std::optional<Uri::Path> cleaned;
    const Uri::Path* path = Route::RoutablePath(uri, cleaned);
    return path == nullptr ? Route::Upshot::Declined : RouteAlong(method, routes, *path, request, reply);
}

Route::Upshot Router::RouteAlong(RequestMethod method, const RouteList& routes, const Uri::Path& path,
                                 const ServerRequest& request, ServerReply& reply)
{
    for (const Route& route : routes) {
        // Skips routes that share no method or that MayMatch rules out, before Run is called for
        // them.
        if (!shares_method(route.GetRequestMethod(), method) || !route.m_pattern.MayMatch(path.GetSegments())) {
            continue;
        }
        const Route::Upshot upshot = route.Run(request, reply, path);
        if (upshot != Route::Upshot::Declined) {
            return upshot;
        }
    }
    return Route::Upshot::Declined;
}

void Router::operator()(const ServerRequest& request, ServerReply& reply) const
{
    const RequestMethod method = request.GetHeader().GetMethod();
    // Not copied per request: the snapshot is replaced, never changed, so
    // handlers may add and remove routes while this request goes on with it.
    const Snapshot held = snapshot();
    const RouteList& routes = *held;
    if (!routes.empty()) {
        Route::Upshot upshot = HandleRouting(method, routes, request, reply);
        // A notification's request and a HEAD want what GET gives (the
        // response leaves out a HEAD's body).
        if ((method == RequestMethod::kWebsocket || method == RequestMethod::kHead) &&
            upshot == Route::Upshot::Declined) {
            // Reached only after every route for the method itself declined, so a HEAD route goes
            // before a GET one. A route set for both methods that declined is tried a second time
            // here.
            upshot = HandleRouting(RequestMethod::kGet, routes, request, reply);
        }
        if (upshot == Route::Upshot::Handled) {
            return;
        }
    }
    // Returning here leaves the reply unsent, and its destructor then sends the implicit one.
    if (!m_default_handler) {
        return;
    }
    // A body error goes on to the server, which answers it with its status. Other failures end in
    // the log, so the caller sees a normal return.
    try {
        m_default_handler(request, reply);
    } catch (const impl::RequestBodyError&) {
        throw;
    } catch (const std::exception& e) {
        router_logger().LogFatal() << "Failed to call default handler, details:" << e.what();
    } catch (...) {
        router_logger().LogFatal() << "Failed to call default handler, details: unknown";
    }
}

} // namespace ara::rest
