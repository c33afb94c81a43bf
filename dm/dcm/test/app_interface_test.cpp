// The application service wrappers against real services in one process:
// a blocking call that a cancel of its request ends, the fire-and-forget
// Cancel of an application that never answers it, and an application error
// that carries no code of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/test/fake_conversation.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"
#include "test_rounds.h"
#include "oz/dm/data_element_uint8/DataElement_uint8.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "oz/dm/securityaccess/SecurityAccess.h"

namespace oz::dm::dcm::app_interface {
namespace {

using namespace std::chrono_literals;
using Meta = std::map<std::string, std::string>;
using Code = types::UDSResponseCodeType;
using oz::com::cpp_binding::Method_call_processing_mode;

// What the applications have been asked, and the answers they still owe.
struct Calls {
    std::atomic<int> blocking{0};
    std::mutex mutex;
    // Per application: the three Cancels of a round go out on their own
    // and may arrive in any order.
    std::map<std::string, std::vector<Meta>> cancels;
    std::vector<std::shared_ptr<void>> owed;

    template <typename T>
    nx::com::Future<T> owe()
    {
        auto promise = std::make_shared<nx::com::Promise<T>>();
        auto future = promise->get_future();
        std::lock_guard lock(mutex);
        owed.push_back(promise);
        return future;
    }
    nx::com::Future<void> cancel(const std::string& application, const Meta& meta)
    {
        {
            std::lock_guard lock(mutex);
            cancels[application].push_back(meta);
        }
        // Never answered while the case runs.
        return owe<void>();
    }
    // Breaks every answer still owed: those calls end with an error.
    void release_owed()
    {
        std::vector<std::shared_ptr<void>> released;
        std::lock_guard lock(mutex);
        released.swap(owed);
    }
    std::size_t cancel_count()
    {
        std::lock_guard lock(mutex);
        std::size_t count = 0;
        for (const auto& [application, received] : cancels) {
            count += received.size();
        }
        return count;
    }
};

template <typename T, typename Error>
nx::com::Future<T> failed(const Error& error)
{
    nx::com::Promise<T> promise;
    promise.set_exception(std::make_exception_ptr(error));
    return promise.get_future();
}

template <typename T>
nx::com::Future<T> answered(T value)
{
    nx::com::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

// Service identifier 0xB0 is never answered, 0xB1 answers with the
// application error of the code in its first data byte, others echo.
class Uds_application final : public genericuds::skeleton::GenericUDSServiceSkeleton {
    using Output = genericuds::GenericUDSService::HandleMessage::Output;

public:
    explicit Uds_application(Calls& calls)
        : GenericUDSServiceSkeleton(nx::com::runtime::Instance_id("uds"), Method_call_processing_mode::event),
          calls(calls)
    {}
    nx::com::Future<void> Cancel(const Meta& meta) override { return calls.cancel("uds", meta); }
    nx::com::Future<Output> HandleMessage(const std::uint8_t& sid, const Bytes& data, const Meta&) override
    {
        ++calls.blocking;
        if (sid == 0xB0) {
            return calls.owe<Output>();
        }
        if (sid == 0xB1) {
            return failed<Output>(genericuds::GenericUDSService::UDSServiceFailed(static_cast<Code>(data.at(0))));
        }
        return answered(Output{data});
    }

private:
    Calls& calls;
};

// A data record starting with 0xB0 is never answered; otherwise the
// application error with the record's first byte as key and seed code.
class Security_application final : public securityaccess::skeleton::SecurityAccessSkeleton {
    using Compare = securityaccess::SecurityAccess::CompareKey::Output;
    using Seed = securityaccess::SecurityAccess::GetSeed::Output;
    using Failed = securityaccess::SecurityAccess::UDSServiceFailed;

public:
    explicit Security_application(Calls& calls)
        : SecurityAccessSkeleton(nx::com::runtime::Instance_id("security"), Method_call_processing_mode::event),
          calls(calls)
    {}
    nx::com::Future<void> Cancel(const Meta& meta) override { return calls.cancel("security", meta); }
    nx::com::Future<Compare> CompareKey(const Bytes& key, const Meta&) override
    {
        ++calls.blocking;
        if (key.at(0) == 0xB0) {
            return calls.owe<Compare>();
        }
        return failed<Compare>(Failed(static_cast<Code>(key.at(0)), static_cast<Code>(key.at(0))));
    }
    nx::com::Future<Seed> GetSeed(const Bytes& record, const Meta&) override
    {
        ++calls.blocking;
        if (record.at(0) == 0xB0) {
            return calls.owe<Seed>();
        }
        return failed<Seed>(Failed(static_cast<Code>(record.at(0)), static_cast<Code>(record.at(0))));
    }

private:
    Calls& calls;
};

class Level_application final : public data_element_uint8::skeleton::DataElement_uint8Skeleton {
    using Output = data_element_uint8::DataElement_uint8::Read::Output;

public:
    explicit Level_application(Calls& calls)
        : DataElement_uint8Skeleton(nx::com::runtime::Instance_id("level"), Method_call_processing_mode::event),
          calls(calls)
    {}
    nx::com::Future<void> Cancel(const Meta& meta) override { return calls.cancel("level", meta); }
    nx::com::Future<Output> Read(const Meta&) override
    {
        ++calls.blocking;
        return calls.owe<Output>();
    }

private:
    Calls& calls;
};

// The three applications offered and the wrappers that found them.
struct Applications {
    Applications()
    {
        uds.OfferService();
        security.OfferService();
        level.OfferService();
        for (Discoverable* wrapper : std::initializer_list<Discoverable*>{generic.get(), access.get(), element.get()}) {
            wrapper->start_find_service();
        }
        // Each of the three wrappers has found its service: an unavailable
        // one answers 0x10 at once. The data element never answers a read,
        // so its probe is cancelled from the start: a found one sends the
        // read and answers 0xFF. That read may still reach the application
        // later, where it stays owed like the cases' own reads.
        found = nx::testing::eventually([&] {
            Context_for_probe probe;
            Context_for_probe cancelled{true};
            Bytes seed;
            std::uint8_t value = 0;
            return generic->handle_message(0xB2, {1}, {}, probe).first == 0 &&
                access->get_seed({0x31}, {}, seed, probe) == 0x31 &&
                element->read(conversation, cancelled, value) == 0xFF;
        });
    }
    ~Applications()
    {
        for (Discoverable* wrapper : std::initializer_list<Discoverable*>{generic.get(), access.get(), element.get()}) {
            if (wrapper != nullptr) {
                wrapper->stop_find_service();
            }
        }
        level.StopOfferService();
        security.StopOfferService();
        uds.StopOfferService();
        // The answers still owed break while their skeletons are there.
        calls.release_owed();
    }

    struct Context_for_probe final : service_handler::context::Context {
        explicit Context_for_probe(bool cancelled = false) : cancelled(cancelled) {}
        service_handler::context::Cancel_future request_cancel() override { return {}; }
        void notify_finished() override {}
        bool is_cancel_requested() const override { return cancelled; }
        void reset() override {}
        const bool cancelled;
    };

    oz::com::runtime::Component_singleton runtime{true, ""};
    Calls calls;
    Uds_application uds{calls};
    Security_application security{calls};
    Level_application level{calls};
    App_interface_factory factory;
    std::unique_ptr<Generic_uds_service_interface> generic = factory.create_generic_uds_service_interface("uds");
    std::unique_ptr<Security_access_interface> access = factory.create_security_access_interface("security");
    std::unique_ptr<Data_element_interface> element = factory.create_data_element_interface("level");
    testing::Fake_conversation conversation{{0x22, 0xF1, 0x90}};
    bool found = false;
};

TEST(Application_interfaces, a_cancel_of_the_request_ends_a_call_its_application_never_answers)
{
    Applications apps;
    ASSERT_TRUE(apps.found);
    Bytes seed{0xAA};
    std::uint8_t compare = 0x55;
    std::uint8_t value = 0x66;
    Bytes data{0x77};
    const struct {
        const char* name;
        std::function<Uds_response_code_type(const Context&)> call;
        Uds_response_code_type code;
    } cases[] = {
        {"handle_message",
         [&](const Context& context) {
             auto [code, response] = apps.generic->handle_message(0xB0, {1}, {}, context);
             data = response;
             return code;
         },
         0x10},
        {"get_seed", [&](const Context& context) { return apps.access->get_seed({0xB0}, {}, seed, context); }, 0x10},
        {"compare_key", [&](const Context& context) { return apps.access->compare_key({0xB0}, {}, compare, context); },
         0x10},
        {"read", [&](const Context& context) { return apps.element->read(apps.conversation, context, value); }, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_handler::context::Service_context<void> context;
        const int before = apps.calls.blocking;
        auto call = std::async(std::launch::async, [&] { return c.call(context); });
        ASSERT_TRUE(nx::testing::eventually([&] { return apps.calls.blocking == before + 1; }));
        EXPECT_EQ(call.wait_for(20ms), std::future_status::timeout) << "it waits for the application";
        auto cancelled = context.request_cancel();
        if (call.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the cancel did not end the call";
            apps.calls.release_owed();
        }
        EXPECT_EQ(call.get(), c.code);
        context.notify_finished();
        EXPECT_EQ(cancelled.wait_for(0s), std::future_status::ready);
    }
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(seed, Bytes{0xAA}) << "outputs stay as they were";
    EXPECT_EQ(compare, 0x55);
    EXPECT_EQ(value, 0x66);
}

// Requests of several conversations call one interface object at once: each
// gets its own answer, and the cancel of one conversation's waiting call
// ends that call only.
TEST(Application_interfaces, calls_of_several_conversations_on_one_object_keep_apart)
{
    Applications apps;
    ASSERT_TRUE(apps.found);
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> conversations;
        for (std::uint8_t t = 0; t < 4; ++t) {
            conversations.emplace_back([&, t] {
                service_handler::context::Service_context<void> context;
                for (int i = 0; i < ::nx::testing::rounds(50, 500); ++i) {
                    const Bytes data{t, static_cast<std::uint8_t>(i)};
                    const auto [code, response] = apps.generic->handle_message(0xB2, data, {}, context);
                    wrong += code == 0 && response == data ? 0 : 1;
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);

    service_handler::context::Service_context<void> first;
    service_handler::context::Service_context<void> second;
    const int before = apps.calls.blocking;
    auto first_call = std::async(std::launch::async, [&] { return apps.generic->handle_message(0xB0, {1}, {}, first); });
    auto second_call =
        std::async(std::launch::async, [&] { return apps.generic->handle_message(0xB0, {2}, {}, second); });
    ASSERT_TRUE(nx::testing::eventually([&] { return apps.calls.blocking == before + 2; }));
    auto cancelled = first.request_cancel();
    ASSERT_EQ(first_call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first_call.get().first, 0x10);
    EXPECT_EQ(second_call.wait_for(20ms), std::future_status::timeout) << "the other conversation's call ended too";
    auto also_cancelled = second.request_cancel();
    ASSERT_EQ(second_call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second_call.get().first, 0x10);
    first.notify_finished();
    second.notify_finished();
}

// The code 0 would read as success: it answers 0x10; any other code as it came.
TEST(Application_interfaces, an_application_error_carrying_0_is_a_general_reject)
{
    Applications apps;
    ASSERT_TRUE(apps.found);
    Applications::Context_for_probe context;
    for (const std::uint8_t code : {0x00, 0x31}) {
        SCOPED_TRACE(int{code});
        const Uds_response_code_type expected = code == 0 ? 0x10 : code;
        EXPECT_EQ(apps.generic->handle_message(0xB1, {code}, {}, context), std::make_pair(expected, Bytes{}));
        Bytes seed;
        EXPECT_EQ(apps.access->get_seed({code}, {}, seed, context), expected);
        EXPECT_TRUE(seed.empty());
        std::uint8_t compare = 0x55;
        EXPECT_EQ(apps.access->compare_key({code}, {}, compare, context), expected);
        EXPECT_EQ(compare, 0x55);
    }
}

// A Cancel is sent and not waited for. One the application never answers
// stays outstanding, but no more than a bound of them per wrapper: more
// than that many in a row leave the wrapper working and its end prompt.
TEST(Application_interfaces, cancels_are_sent_without_waiting_for_an_application_that_never_answers_them)
{
    Applications apps;
    ASSERT_TRUE(apps.found);
    const Meta meta{{"SA", "e80"}};
    constexpr int rounds = 70;
    for (int i = 0; i < rounds; ++i) {
        apps.generic->cancel(meta);
        apps.access->cancel(meta);
        apps.element->cancel(apps.conversation);
        // Paced, so that the calls never wait in a skeleton's queue all at once.
        const auto sent = static_cast<std::size_t>(3 * (i + 1));
        ASSERT_TRUE(nx::testing::eventually([&] { return apps.calls.cancel_count() == sent; })) << i;
    }
    {
        std::lock_guard lock(apps.calls.mutex);
        const std::map<std::string, std::vector<Meta>> expected{
            {"uds", std::vector<Meta>(rounds, meta)},
            {"security", std::vector<Meta>(rounds, meta)},
            // A data element's Cancel carries the request's meta information.
            {"level", std::vector<Meta>(rounds, apps.conversation.get_request_meta_info())},
        };
        EXPECT_EQ(apps.calls.cancels, expected);
    }
    Applications::Context_for_probe context;
    EXPECT_EQ(apps.generic->handle_message(0xB2, {1, 2}, {}, context),
              std::make_pair(Uds_response_code_type{0}, Bytes{1, 2}));
    auto ended = std::async(std::launch::async, [&] {
        apps.generic.reset();
        apps.access.reset();
        apps.element.reset();
    });
    EXPECT_EQ(ended.wait_for(10s), std::future_status::ready) << "the wrappers end without the answers";
}

} // namespace
} // namespace oz::dm::dcm::app_interface
