// A proxy's Remove (a service's of a resource, a registry's of a service, a
// resource's of a new element) held once it has found its child, while
// another thread moves that child: removes it from the same list and adds
// it to a second one. The move comes wholly before or after the Remove, so
// the child ends in the second list with the second as its parent.

#include "list/let_go.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nx/testing/gate.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "registry/host_clients.h"
#include "wexa/element.h"
#include "wexa/resource.h"
#include "wexa/service.h"
#include "wexa/service_registry.h"

namespace wexa_let_go_test {

using ara::rest::Uri;
using ara::rest::Uuid;

// Two lists of one kind and a child held by the first.
struct Lists {
    std::shared_ptr<wexa::BaseXObject> first;
    std::shared_ptr<wexa::BaseXObject> second;
    std::shared_ptr<wexa::BaseXObject> child;
    std::function<bool(wexa::BaseXObject& list)> remove;
    std::function<bool(wexa::BaseXObject& list)> add;
    std::function<bool(wexa::BaseXObject& list)> holds;
};

template <class List, class Child>
Lists Of(std::shared_ptr<List> first, std::shared_ptr<List> second, std::shared_ptr<Child> child,
         std::function<bool(List&, const std::shared_ptr<Child>&)> add)
{
    Lists lists;
    lists.remove = [child](wexa::BaseXObject& list) { return static_cast<List&>(list).Remove(child); };
    lists.add = [child, add](wexa::BaseXObject& list) { return add(static_cast<List&>(list), child); };
    lists.holds = [child](wexa::BaseXObject& list) {
        for (const auto& held : static_cast<List&>(list).GetChildren()) {
            if (held == child) {
                return true;
            }
        }
        return false;
    };
    lists.first = first;
    lists.second = second;
    lists.child = child;
    return lists;
}

Uuid Id(int n)
{
    return Uuid("00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(n));
}

std::shared_ptr<wexa::Resource> MakeResource(const std::shared_ptr<ara::rest::Client>& client, int n)
{
    return std::make_shared<wexa::Resource>(client, Id(n), Uri::Builder("/svc/r" + std::to_string(n)).ToUri(),
                                            "r" + std::to_string(n));
}

std::shared_ptr<wexa::Service> MakeService(int n)
{
    return std::make_shared<wexa::Service>(nullptr, Id(n), Uri::Builder("/s" + std::to_string(n)).ToUri(),
                                           "s" + std::to_string(n));
}

struct Kind {
    const char* name;
    std::function<Lists()> make;
};

const Kind kKinds[] = {
    {"a service's resource",
     [] {
         return Of<wexa::Service, wexa::Resource>(MakeService(1), MakeService(2), MakeResource(nullptr, 3),
                                                  [](wexa::Service& list, const std::shared_ptr<wexa::Resource>& child) {
                                                      return list.Add(child);
                                                  });
     }},
    {"a registry's service",
     [] {
         const auto registry = [](const char* path) {
             return std::make_shared<wexa::ServiceRegistry>(Uri::Builder(std::string("http://127.0.0.1:9") + path).ToUri());
         };
         return Of<wexa::ServiceRegistry, wexa::Service>(
             registry("/one"), registry("/two"), MakeService(3),
             [](wexa::ServiceRegistry& list, const std::shared_ptr<wexa::Service>& child) { return list.Add(child); });
     }},
    {"a resource's new element",
     [] {
         // A client that is never used: a new element leaves without a
         // request, and one the server knows joins without one.
         const auto client = wexa::detail::HostClients::MakeClient("127.0.0.1", 9);
         const auto element = [&](int n) {
             return std::make_shared<wexa::Element>(client, Id(n), Uri::Builder("/svc/e" + std::to_string(n)).ToUri(),
                                                    "e" + std::to_string(n));
         };
         // A list never left empty, which a Remove would fetch first.
         const auto first = MakeResource(client, 1);
         const auto keeper = element(4);
         keeper->SetNew(false);
         first->Add(keeper, false);
         return Of<wexa::Resource, wexa::Element>(
             first, MakeResource(client, 2), element(3),
             [](wexa::Resource& list, const std::shared_ptr<wexa::Element>& child) {
                 // Known to the server: it joins the list without a PUT.
                 child->SetNew(false);
                 const bool added = list.Add(child, false);
                 // A new one leaves its list without a DELETE.
                 child->SetNew(true);
                 return added;
             });
     }},
};

// Clears the seam when the test ends, also after a failed assertion.
struct HookScope {
    explicit HookScope(std::function<void(const wexa::BaseXObject&)> hook) { wexa::detail::SetLetGoHook(std::move(hook)); }
    ~HookScope() { wexa::detail::SetLetGoHook({}); }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

TEST(ProxyRemove, AChildMovedToAnotherListWhileItsRemoveHoldsItEndsThereWithThatParent)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Lists lists = kind.make();
        ASSERT_TRUE(lists.add(*lists.first));
        ASSERT_EQ(lists.child->GetParent(), lists.first);

        std::future<bool> held_remove;
        std::future<bool> moved_out;
        std::atomic<pid_t> mover{0};
        nx::testing::Gate found;
        std::atomic<bool> hold{true};
        const HookScope seam([&](const wexa::BaseXObject& child) {
            if (&child == lists.child.get() && hold.exchange(false)) {
                found.pass();
            }
        });
        held_remove = std::async(std::launch::async, [&] { return lists.remove(*lists.first); });
        ASSERT_TRUE(found.wait_held());
        // The other thread's move: done at once, or waiting for the list
        // the held Remove has.
        moved_out = std::async(std::launch::async, [&] {
            mover = static_cast<pid_t>(::syscall(SYS_gettid));
            const bool removed = lists.remove(*lists.first);
            EXPECT_TRUE(lists.add(*lists.second));
            return removed;
        });
        ASSERT_TRUE(nx::testing::eventually([&] {
            return moved_out.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   (mover.load() != 0 && nx::testing::thread_sleeps(mover.load()));
        }));
        found.open();
        const bool first_removed = held_remove.get();
        const bool then_removed = moved_out.get();

        EXPECT_TRUE(first_removed != then_removed) << "one Remove finds the child";
        EXPECT_EQ(lists.child->GetParent(), lists.second) << "the moved child keeps its new parent";
        EXPECT_TRUE(lists.holds(*lists.second));
        EXPECT_FALSE(lists.holds(*lists.first));
    }
}

} // namespace wexa_let_go_test
