#include "sfw/util/ApplicationServices.h"

#include "log_capture_channel.h"

#include "nx/testing/at_once.h"
#include "nx/testing/fresh_process.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

struct Thing {
    explicit Thing(int v) : value(v) {}
    virtual ~Thing() = default;
    int value;
};

// The protected operations, for the cases that pin them.
class Open_locator : public ServiceLocator {
public:
    using ServiceLocator::ServiceLocator;
    using ServiceLocator::contains;
    using ServiceLocator::erase;
    using ServiceLocator::find;
    using ServiceLocator::insert;
};

TEST(ServiceLocator, MissLeavesANullPointerValueAndGetServiceIsNull)
{
    Open_locator locator;
    EXPECT_TRUE(locator.getService<Thing>().isNull());
    Poco::Any out(42);
    EXPECT_FALSE(locator.find(&typeid(Thing), out));
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.type(), typeid(std::nullptr_t));
}

TEST(ServiceLocator, SameObjectTwiceIsOneEntryASecondObjectIsRefusedWithItsKey)
{
    sfw_util_test::Framework_log_capture log;
    ServiceLocator locator;
    Poco::SharedPtr<Thing> first(new Thing(1));
    EXPECT_TRUE(locator.registerService(first));
    EXPECT_TRUE(locator.registerService(first));
    EXPECT_EQ(log.count("already registered"), 0u);

    EXPECT_FALSE(locator.registerService(Poco::SharedPtr<Thing>(new Thing(2))));
    EXPECT_EQ(locator.getService<Thing>()->value, 1);
    const auto lines = log.containing("Warning: Instance of type '" + ServiceLocator::keyOf(&typeid(Thing)) +
                                      "' is already registered");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_WARNING);
    EXPECT_FALSE(locator.registerService(Poco::SharedPtr<Thing>()));
}

TEST(ServiceLocator, KeyIsTheRunTimeNameWithoutALeadingStar)
{
    EXPECT_EQ(ServiceLocator::keyOf(&typeid(ServiceLocator)), "14ServiceLocator");
    struct Local {};
    const std::string name = typeid(Local).name();
    const std::string key = ServiceLocator::keyOf(&typeid(Local));
    EXPECT_EQ(key, name[0] == '*' ? name.substr(1) : name);
    EXPECT_NE(key[0], '*');
}

TEST(ServiceLocator, ParentAnswersBeforeItsChildrenAndUnregisterRemovesEveryLevel)
{
    Open_locator root;
    Open_locator childA(&root);
    Open_locator childB(&root);
    Poco::SharedPtr<Thing> inA(new Thing(10));
    Poco::SharedPtr<Thing> inB(new Thing(20));
    ASSERT_TRUE(childA.registerService(inA));
    ASSERT_TRUE(childB.registerService(inB));
    EXPECT_EQ(root.getService<Thing>()->value, 10);  // earlier child first

    // The parent's own insert succeeds although a child holds the key.
    ASSERT_TRUE(root.insert(&typeid(Thing), Poco::Any(Poco::SharedPtr<Thing>(new Thing(0)))));
    EXPECT_EQ(root.getService<Thing>()->value, 0);

    EXPECT_TRUE(root.unregisterService<Thing>());
    EXPECT_TRUE(childA.getService<Thing>().isNull());
    EXPECT_TRUE(childB.getService<Thing>().isNull());
    EXPECT_FALSE(root.unregisterService<Thing>());
}

TEST(ServiceLocator, ContainsLooksIntoChildrenAndClearEmptiesEveryLevel)
{
    Open_locator root;
    Open_locator child(&root);
    Poco::SharedPtr<Thing> held(new Thing(1));
    ASSERT_TRUE(child.registerService(held));
    ASSERT_TRUE(root.insert(&typeid(int), Poco::Any(3)));
    EXPECT_TRUE(root.contains(&typeid(Thing)));
    EXPECT_TRUE(child.contains(&typeid(Thing)));
    EXPECT_FALSE(child.contains(&typeid(int)));  // a parent's entry is not a child's
    EXPECT_FALSE(root.contains(&typeid(double)));

    root.clear();
    EXPECT_FALSE(root.contains(&typeid(Thing)));
    EXPECT_FALSE(root.contains(&typeid(int)));
    EXPECT_EQ(held.referenceCount(), 1);
    // The child stays attached: a new entry there is found from the root again.
    ASSERT_TRUE(child.registerService(held));
    EXPECT_EQ(root.getService<Thing>()->value, 1);
}

TEST(ServiceLocator, AValueOfAnotherTypeUnderTheKeyIsABadCast)
{
    Open_locator locator;
    ASSERT_TRUE(locator.insert(&typeid(Thing), Poco::Any(7)));
    EXPECT_THROW(locator.getService<Thing>(), Poco::BadCastException);
}

// The last release of an erased object runs once the locator's lock is free:
// another thread can use the locator from inside the destructor.
ServiceLocator* s_probeLocator = nullptr;
bool s_probeSawUnlocked = false;

// Its destructor uses the locator from another thread, with a bound.
struct Probe : Thing {
    Probe() : Thing(0) {}
    ~Probe() override
    {
        auto other = std::async(std::launch::async, [] { return s_probeLocator->getService<Thing>().isNull(); });
        s_probeSawUnlocked = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (s_probeSawUnlocked) {
            other.get();
        }
    }
};

TEST(ServiceLocator, LastReleaseRunsOutsideTheLock)
{
    ServiceLocator locator;
    s_probeLocator = &locator;
    ASSERT_TRUE(locator.registerService(Poco::SharedPtr<Thing>(new Probe)));
    s_probeSawUnlocked = false;
    EXPECT_TRUE(locator.unregisterService<Thing>());
    EXPECT_TRUE(s_probeSawUnlocked);

    ASSERT_TRUE(locator.registerService(Poco::SharedPtr<Thing>(new Probe)));
    s_probeSawUnlocked = false;
    locator.clear();
    EXPECT_TRUE(s_probeSawUnlocked);
    s_probeLocator = nullptr;
}

TEST(ServiceLocator, ConcurrentRegistrationsOfOneFreeTypeLetExactlyOneWin)
{
    for (int round = 0; round < 20; ++round) {
        ServiceLocator locator;
        std::atomic<int> wins{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                if (locator.registerService(Poco::SharedPtr<Thing>(new Thing(i)))) {
                    ++wins;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(wins.load(), 1);
    }
}

struct Plugin {
    explicit Plugin(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Plugin()
    {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    template <class F>
    F symbol(const char* name) const
    {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle;
};

TEST(ApplicationServices, EntriesAreFoundAcrossTwoSeparatelyLoadedLibraries)
{
    Plugin a(SFW_LOCATOR_PLUGIN_A);
    Plugin b(SFW_LOCATOR_PLUGIN_B);
    ASSERT_NE(a.handle, nullptr) << dlerror();
    ASSERT_NE(b.handle, nullptr) << dlerror();
    auto typeA = a.symbol<const void* (*)()>("sfw_plugin_type_info");
    auto typeB = b.symbol<const void* (*)()>("sfw_plugin_type_info");
    ASSERT_TRUE(typeA && typeB);
    // Each library has its own run-time type information: an address key
    // would not meet.
    EXPECT_NE(typeA(), typeB());

    ASSERT_TRUE(a.symbol<bool (*)(int)>("sfw_plugin_register")(77));
    EXPECT_EQ(b.symbol<int (*)()>("sfw_plugin_lookup")(), 77);
    EXPECT_FALSE(b.symbol<bool (*)(int)>("sfw_plugin_register")(78));  // taken by a's object
    EXPECT_TRUE(b.symbol<bool (*)()>("sfw_plugin_unregister")());
    EXPECT_EQ(a.symbol<int (*)()>("sfw_plugin_lookup")(), -1);
}

TEST(ApplicationServices, InstanceOverloadRemovesOnlyItsOwnObject)
{
    Poco::SharedPtr<Thing> mine(new Thing(1));
    Poco::SharedPtr<Thing> other(new Thing(2));
    ASSERT_TRUE(ApplicationServices::registerService(mine));
    EXPECT_FALSE(ApplicationServices::unregisterService(other));
    EXPECT_EQ(ApplicationServices::getService<Thing>().get(), mine.get());
    EXPECT_TRUE(ApplicationServices::unregisterService(mine));
    EXPECT_TRUE(ApplicationServices::getService<Thing>().isNull());
}

// Another library's object of the type in a locator below the process-wide
// one stays when this one withdraws its own, and withdrawing its own finds
// it also down there.
TEST(ApplicationServices, InstanceOverloadLeavesAnotherObjectOfTheTypeBelow)
{
    Open_locator below(ApplicationServices::getLocator());
    Poco::SharedPtr<Thing> mine(new Thing(1));
    Poco::SharedPtr<Thing> theirs(new Thing(2));
    ASSERT_TRUE(ApplicationServices::registerService(mine));
    ASSERT_TRUE(below.registerService(theirs));
    EXPECT_TRUE(ApplicationServices::unregisterService(mine));
    EXPECT_EQ(ApplicationServices::getService<Thing>().get(), theirs.get());
    EXPECT_FALSE(ApplicationServices::unregisterService(mine));
    EXPECT_TRUE(ApplicationServices::unregisterService(theirs));
    EXPECT_TRUE(ApplicationServices::getService<Thing>().isNull());
}

TEST(ApplicationServices, ClearEmptiesTheProcessWideLocator)
{
    // The process-wide locator is shared with every other case: clear it in a process of its own.
    const std::string text = nx::testing::run_in_fresh_process([] {
        Poco::SharedPtr<Thing> held(new Thing(4));
        if (!ApplicationServices::registerService(held)) {
            return std::string("register failed");
        }
        ApplicationServices::clear();
        if (!ApplicationServices::getService<Thing>().isNull() || held.referenceCount() != 1) {
            return std::string("entry kept after clear");
        }
        return ApplicationServices::registerService(held) ? std::string() : std::string("locator unusable after clear");
    });
    EXPECT_EQ(text, "");
}

// In a fresh process, threads that use the process-wide locator for the
// first time all at once: one locator is made, and of their registrations
// of one type exactly one stands.
TEST(ApplicationServices, FirstUsesOnSeveralThreadsAtOnceShareOneLocator)
{
    const std::string text = nx::testing::run_in_fresh_process([] {
        std::atomic<int> wins{0};
        std::string problem = nx::testing::at_once(4, [&](int t, std::string&) {
            wins += ApplicationServices::registerService(Poco::SharedPtr<Thing>(new Thing(t))) ? 1 : 0;
            return ApplicationServices::getLocator();
        });
        if (problem.empty() && wins.load() != 1) {
            problem = std::to_string(wins.load()) + " registrations stood";
        }
        return problem;
    });
    EXPECT_EQ(text, "");
}

// Run in a fresh process: the exit handler is registered before the
// locator exists, so it runs after the locator was destroyed.
TEST(ApplicationServices, DISABLED_AfterExitPart)
{
    std::atexit([] {
        Poco::SharedPtr<Thing> late(new Thing(3));
        const bool ok = ApplicationServices::getLocator() == nullptr &&
                        !ApplicationServices::registerService(late) &&
                        ApplicationServices::getService<Thing>().isNull() &&
                        !ApplicationServices::unregisterService<Thing>();
        std::_Exit(ok ? 5 : 3);
    });
    ASSERT_TRUE(ApplicationServices::registerService(Poco::SharedPtr<Thing>(new Thing(1))));
    ASSERT_NE(ApplicationServices::getLocator(), nullptr);
}

TEST(ApplicationServices, AfterTheLocatorWasDestroyedAtExitCallsGetNothing)
{
    auto child = nx::testing::start_test_case("ApplicationServices.DISABLED_AfterExitPart");
    ASSERT_TRUE(child->wait_for_exit());
    EXPECT_TRUE(child->exited_with(5)) << child->errors();
}

}  // namespace
