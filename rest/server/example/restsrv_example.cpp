// restsrv_example: a small REST server on ara::rest::Server and a Router.
//
//   restsrv_example <configuration file> [instance id]
//
// Resources: GET /hello, GET /big (a body large enough to be compressed),
// GET /blob/<n> (n KiB of bytes),
// GET /items, GET|PUT|DELETE /items/<name>, POST /echo (answers the JSON
// object it was sent). Anything else is 404. Serves until SIGINT or SIGTERM.
//
// Websocket clients may subscribe to any GET resource; a change of an item
// notifies the subscribers of /items and of /items/<name> with the answer of
// that GET.

#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ara/log/logging.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/router.h"
#include "ara/rest/server.h"

namespace {

using ara::rest::GetDefaultAllocator;
using ara::rest::MakePointer;
using ara::rest::Matches;
using ara::rest::Pattern;
using ara::rest::Pointer;
using ara::rest::RequestMethod;
using ara::rest::Route;
using ara::rest::ServerEvent;
using ara::rest::ServerReply;
using ara::rest::SubscriptionState;
using ara::rest::ServerRequest;
namespace ogm = ara::rest::ogm;

// A small REST server built on one Router: the resources are lambdas that answer through a
// ServerReply, and serve() wires them up and waits for a stop signal. Items keeps a mutex-guarded
// map, and its PUT and DELETE handlers change the map, release its lock and only then ask
// Subscribers to notify. Subscribers keeps the events the server hands it and matches them by
// path. Router, subscribers and items are captured or referenced by the server's callbacks, so
// they have to outlive it.
Pointer<ogm::Field> text_field(const std::string& name, const std::string& value)
{
    return MakePointer<ogm::Field>(GetDefaultAllocator(), name, MakePointer<ogm::String>(GetDefaultAllocator(), value));
}

// Gives a one-field object that callers may extend: object_of("name", "lamp") followed by an
// Append of a description makes a whole item.
Pointer<ogm::Object> object_of(const std::string& name, const std::string& value)
{
    auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
    object->Append(text_field(name, value));
    return object;
}

void send_error(ServerReply& reply, std::uint16_t status, const std::string& text)
{
    // The status has to be set before Send, which answers with the header as it stands.
    reply.GetHeader().SetStatus(status);
    reply.Send(object_of("error", text));
}

// The subscriptions the example keeps: every subscription is accepted, and
// kept until it is cancelled or its websocket closes.
class Subscribers {
public:
    // The callbacks capture this, so the object must stay in place and outlive the server.
    void observe(ara::rest::Server& server)
    {
        server.ObserveSubscriptions([this](ServerEvent event) { add(std::move(event)); },
                                    [this](ServerEvent& event, SubscriptionState state) { change(event, state); });
    }

    // Notifies every subscription whose path is `path`.
    void notify(const std::string& path)
    {
        // Held across every Notify, which runs GET handlers that take the store's lock. The order
        // is therefore this lock first, then the store's. Nothing reached from Notify may take
        // this lock again, as std::mutex is not recursive.
        std::lock_guard lock(m_lock);
        for (auto& event : m_events) {
            // The match is on the whole path: a change of lamp reaches /items and /items/lamp, but
            // not /items/desk.
            if (event.GetUri().GetPath().ToString(false) == path) {
                event.Notify();
            }
        }
    }

private:
    void add(ServerEvent event)
    {
        std::lock_guard lock(m_lock);
        m_events.push_back(std::move(event));
    }

    void change(ServerEvent& event, SubscriptionState state)
    {
        // Applied for every state, before the early return. The list changes only when the new
        // state is something other than kSubscribed.
        event.SetSubscriptionState(state);
        if (state == SubscriptionState::kSubscribed) {
            return;
        }
        std::lock_guard lock(m_lock);
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if (*it == event) {
                // erase invalidates the iterator, so the loop has to end here. An event that is
                // not in the list leaves it unchanged.
                m_events.erase(it);
                break;
            }
        }
    }

    // Guards m_events, which the server's callbacks change and the item handlers walk through
    // notify.
    std::mutex m_lock;
    std::vector<ServerEvent> m_events;
};

// The items: name -> description. Handlers run on the server's run thread;
// the lock keeps the store sound should the server ever call from more.
class Items {
public:
    explicit Items(Subscribers& subscribers) : m_subscribers(subscribers) {}

    void add_routes(ara::rest::Router& router)
    {
        router.Emplace(RequestMethod::kGet, Pattern("/items"), [this](const ServerRequest&, ServerReply& reply, const Matches&) {
            auto list = MakePointer<ogm::Array>(GetDefaultAllocator());
            {
                std::lock_guard lock(m_lock);
                // The map is ordered by name, so "desk" is listed before "lamp" whichever was put
                // first. An empty store gives an empty array, not an error.
                for (const auto& [name, description] : m_items) {
                    auto item = object_of("name", name);
                    item->Append(text_field("description", description));
                    list->Append(std::move(item));
                }
            }
            auto answer = MakePointer<ogm::Object>(GetDefaultAllocator());
            answer->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "items", std::move(list)));
            reply.Send(std::move(answer));
            return Route::Upshot::Handled;
        });
        router.Emplace(RequestMethod::kGet, Pattern("/items/*"),
                       [this](const ServerRequest&, ServerReply& reply, const Matches& matches) {
                           std::string description;
                           {
                               std::lock_guard lock(m_lock);
                               const auto it = m_items.find(matches[0].Get());
                               if (it == m_items.end()) {
                                   send_error(reply, 404, "no item " + matches[0].Get());
                                   return Route::Upshot::Handled;
                               }
                               // Copied out so that the answer can be built and sent after the
                               // lock is released, when another handler may already have changed
                               // or erased the entry.
                               description = it->second;
                           }
                           auto item = object_of("name", matches[0].Get());
                           item->Append(text_field("description", description));
                           reply.Send(std::move(item));
                           return Route::Upshot::Handled;
                       });
        router.Emplace(RequestMethod::kPut, Pattern("/items/*"),
                       [this](const ServerRequest& request, ServerReply& reply, const Matches& matches) {
                           const ogm::Object& body = request.GetObject().get();
                           const auto field = body.Find("description");
                           // Three cases end as nullptr and so as a 400: no such field, a null
                           // field pointer, and a value that is not a string, as in
                           // {"description": 5}. The pointer refers into the request's body and is
                           // not owned here.
                           const auto* text = field == body.end() || !*field
                                                  ? nullptr
                                                  : dynamic_cast<const ogm::String*>((*field)->GetValue());
                           if (text == nullptr) {
                               send_error(reply, 400, "a PUT body is {\"description\": \"<text>\"}");
                               return Route::Upshot::Handled;
                           }
                           {
                               std::lock_guard lock(m_lock);
                               // Creates the item or overwrites its description; both cases get
                               // the same answer, with no separate status for a new item.
                               m_items[matches[0].Get()] = text->GetValue();
                           }
                           // Called after the block above has released m_lock. The notification
                           // runs the GET handlers, which lock it again, so calling this inside
                           // the block would deadlock.
                           changed(matches[0].Get());
                           auto item = object_of("name", matches[0].Get());
                           item->Append(text_field("description", text->GetValue()));
                           reply.Send(std::move(item));
                           return Route::Upshot::Handled;
                       });
        router.Emplace(RequestMethod::kDelete, Pattern("/items/*"),
                       [this](const ServerRequest&, ServerReply& reply, const Matches& matches) {
                           bool erased = false;
                           {
                               std::lock_guard lock(m_lock);
                               // erase returns the number of entries removed, 0 or 1 for a map, so
                               // the lookup and the removal are one step under the lock.
                               erased = m_items.erase(matches[0].Get()) != 0;
                           }
                           if (!erased) {
                               send_error(reply, 404, "no item " + matches[0].Get());
                               return Route::Upshot::Handled;
                           }
                           // No Send follows: the reply's destructor sends the empty body with
                           // this status. Subscribers are notified before that, and for
                           // /items/<name> the GET now yields the 404 answer.
                           reply.GetHeader().SetStatus(204);
                           changed(matches[0].Get());
                           return Route::Upshot::Handled;
                       });
    }

private:
    // Outside the store's lock: a notification runs the GET handlers again.
    void changed(const std::string& name)
    {
        m_subscribers.notify("/items");
        m_subscribers.notify("/items/" + name);
    }

    // Not owned; it has to outlive the items.
    Subscribers& m_subscribers;
    std::mutex m_lock;
    // Starts with one item, so a fresh server answers GET /items/lamp with "reading lamp".
    std::map<std::string, std::string> m_items{{"lamp", "reading lamp"}};
};

int serve(const std::string& file, const std::string& id)
{
    ara::rest::Router router;
    Subscribers subscribers;
    Items items(subscribers);
    items.add_routes(router);
    router.Emplace(RequestMethod::kGet, Pattern("/hello"), [](const ServerRequest&, ServerReply& reply, const Matches&) {
        reply.Send(object_of("message", "hello"));
        return Route::Upshot::Handled;
    });
    router.Emplace(RequestMethod::kGet, Pattern("/big"), [](const ServerRequest&, ServerReply& reply, const Matches&) {
        std::string text;
        // 256 times 21 characters makes a text of 5376 characters.
        for (int i = 0; i < 256; ++i) {
            text += "all work and no play ";
        }
        reply.Send(object_of("text", text));
        return Route::Upshot::Handled;
    });
    router.Emplace(RequestMethod::kGet, Pattern("/blob/*"), [](const ServerRequest&, ServerReply& reply, const Matches& matches) {
        // <n> KiB of bytes, at most 4 MiB.
        unsigned long kib = 0;
        try {
            kib = std::stoul(matches[0].Get());
        } catch (const std::exception&) {
            // One above the limit, so text that is no number, such as "abc", or one too large for
            // unsigned long takes the same 400 branch below.
            kib = 4097;
        }
        if (kib > 4096) {
            send_error(reply, 400, "a blob is 0 to 4096 KiB");
            return Route::Upshot::Handled;
        }
        // The check above bounds the product: 4096 * 1024 is 4194304 bytes. For 0 the body is
        // empty.
        reply.Send(std::string(kib * 1024, 'b'));
        return Route::Upshot::Handled;
    });
    router.Emplace(RequestMethod::kPost, Pattern("/echo"), [](const ServerRequest& request, ServerReply& reply, const Matches&) {
        // GetObject gives a const reference to the request's own object, while Send takes
        // ownership of what it is given, hence the copy.
        reply.Send(ogm::Copy(request.GetObject().get(), GetDefaultAllocator()));
        return Route::Upshot::Handled;
    });
    // Also answers known paths with a method that has no route, such as PUT /items.
    router.SetDefaultHandler([](const ServerRequest& request, ServerReply& reply) {
        send_error(reply, 404, "nothing at " + request.GetHeader().GetUri().ToString(false));
    });

    // Stop on SIGINT or SIGTERM: blocked here, taken by sigwait below, so
    // no handler runs on the server's threads.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Has to come before the server is made: new threads inherit the mask, and a thread started
    // earlier could still take the signal with its default action, ending the process. A signal
    // that arrives during start-up stays pending until sigwait.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Declared last, so it is destroyed first, while the router, items and subscribers it uses
    // still exist.
    ara::rest::Server server(id, file, router);
    // Registered before Start, so that no subscription can arrive without a callback.
    subscribers.observe(server);
    auto running = server.Start(ara::rest::StartupPolicy::kDetached);
    const auto configuration = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance().Get(id);
    for (const auto& binding : configuration.GetBindings()) {
        std::printf("restsrv_example: serving %s on %s port %u%s\n", id.c_str(), binding.GetHost().c_str(),
                    static_cast<unsigned>(binding.GetPort()),
                    binding.GetCryptoPolicy() == ara::rest::config::CryptoPolicy::kOff ? "" : " (TLS)");
    }
    // stdout may be fully buffered when it is not a terminal; without the flush the lines could
    // stay unseen while sigwait blocks.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    std::printf("restsrv_example: stopping\n");
    std::fflush(stdout);
    server.Stop(ara::rest::ShutdownPolicy::kForced).get();
    // Collected only after the stop has completed. An exception thrown here or above reaches
    // main's handler and becomes exit code 1.
    running.get();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit codes: 2 for wrong usage, 1 for an exception while setting up or serving, 0 after a
    // stop by signal.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <configuration file> [instance id]\n", argv[0]);
        return 2;
    }
    ara::log::InitLogging("REST", "ara::rest example server", ara::log::LogLevel::kWarn, ara::log::LogMode::kConsole,
                          "");
    const std::string id = argc == 3 ? argv[2] : "example";
    try {
        return serve(argv[1], id);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "restsrv_example: %s\n", e.what());
        return 1;
    }
}
