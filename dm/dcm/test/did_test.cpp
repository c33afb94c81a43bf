#include "dcm/service_handler/did/did_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "dcm/test/fake_conversation.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"

namespace oz::dm::dcm::services::did {
namespace {

using testing::Fake_conversation;

// An application that answers reads with what a case sets and records the
// requests it got.
struct Application final : app_interface::Generic_uds_service_interface {
    void start_find_service() override {}
    void stop_find_service() override {}
    std::pair<Uds_response_code_type, app_interface::Bytes> handle_message(std::uint8_t sid,
                                                                           const app_interface::Bytes& data,
                                                                           const Meta_info&,
                                                                           const app_interface::Context&) override
    {
        requests.emplace_back(sid, data);
        return answer;
    }
    void cancel(const Meta_info&) override { ++cancels; }
    std::pair<Uds_response_code_type, app_interface::Bytes> answer{0, {}};
    std::vector<std::pair<std::uint8_t, app_interface::Bytes>> requests;
    int cancels = 0;
};

struct Factory final : app_interface::App_interface_factory {
    std::unique_ptr<app_interface::Generic_uds_service_interface>
    create_generic_uds_service_interface(const std::string&) override
    {
        ++created;
        return std::make_unique<Forward>(application);
    }
    struct Forward final : app_interface::Generic_uds_service_interface {
        explicit Forward(Application& a) : a(a) {}
        void start_find_service() override {}
        void stop_find_service() override {}
        std::pair<Uds_response_code_type, app_interface::Bytes> handle_message(std::uint8_t sid,
                                                                               const app_interface::Bytes& data,
                                                                               const Meta_info& meta,
                                                                               const app_interface::Context& c) override
        {
            return a.handle_message(sid, data, meta, c);
        }
        void cancel(const Meta_info& meta) override { a.cancel(meta); }
        Application& a;
    };
    Application application;
    int created = 0;
};

nlohmann::json allowed(int id, nlohmann::json sessions, nlohmann::json levels, const char* interface,
                       nlohmann::json extra = nlohmann::json::object())
{
    nlohmann::json entry{{"id", id},
                         {"allowed_sessions", sessions},
                         {"allowed_security_levels", levels},
                         {"com", {{"interface", interface}, {"service_instance_id", "application"}}}};
    entry.update(extra);
    return entry;
}

nlohmann::json section()
{
    const auto none = nlohmann::json::array();
    return {
        {"data_identifier",
         {{{"id", 0xF190},
           {"data_elements",
            {{{"fixed_size", true}, {"max_number_of_elements", 2}, {"base_type_size", 8}},
             {{"fixed_size", false}, {"max_number_of_elements", 10}, {"base_type_size", 16}}}}}}},
        {"service_tables",
         {{{"service_table_id", 1},
           {"services",
            {{{"service_identifier", 0x22},
              {"allowed_dids",
               {allowed(0xF190, none, none, "GENERIC_UDS_SERVICE"), allowed(0x0101, {3}, none, "GENERIC_UDS_SERVICE"),
                allowed(0x0102, none, {1}, "GENERIC_UDS_SERVICE"),
                allowed(0x0103, none, none, "GENERIC_UDS_SERVICE", {{"formula", 5}}),
                allowed(0x0104, none, none, "INTERNAL"), allowed(0xF186, none, none, "INTERNAL"),
                allowed(0x0105, none, none, "SOMETHING")}}},
             {{"service_identifier", 0x2E},
              {"allowed_dids",
               {allowed(0xF190, none, none, "GENERIC_UDS_SERVICE"), allowed(0xF186, none, none, "INTERNAL")}}}}}},
          {{"service_table_id", 2},
           {"services",
            {{{"service_identifier", 0x22},
              {"allowed_dids", {allowed(0x0200, none, none, "GENERIC_UDS_SERVICE")}}}}}}}}};
}

// Formula 5 refuses with 0x22, every other id is unknown.
struct Formula_acceptance final : acceptance::Acceptance {
    Formula_acceptance() : Acceptance(nlohmann::json::object(), 0x22) {}
    Uds_response_code_type check_formula(std::uint32_t id, conversation::Conversation&,
                                         const app_interface::Context&) override
    {
        return id == 5 ? 0x22 : 0x10;
    }
};

// Configures `handler` with section() and gives the service table of its
// allowed DIDs, for the caller to keep while the handler uses it.
Service_table configure(Did_handler& handler)
{
    const nlohmann::json dcm = section();
    handler.set_config(dcm);
    std::map<std::uint16_t, Did_config> dids;
    for (const auto& entry : dcm["service_tables"][0]["services"][0]["allowed_dids"]) {
        if (auto config = handler.get_did_manager().read_allowed_did(entry, true)) {
            dids.try_emplace(config->did, *config);
        }
    }
    return Service_table({{0x22, Service_config({}, {}, std::nullopt, {}, dids)}});
}

struct Did_fixture {
    Did_fixture()
    {
        table = configure(handler);
        handler.set_service_table(table);
    }
    nx::testing::Log_capture log;
    Factory factory;
    foundation::extension::Extension_manager extensions;
    Did_handler handler{factory, extensions};
    Service_table table;
};

TEST(Did_manager, lengths_interfaces_and_merging)
{
    Did_fixture f;
    const auto& manager = f.handler.get_did_manager();
    const Did_config& config = manager.get_did_config(0x22, 0xF190);
    EXPECT_EQ(config.max_length, 22U);
    EXPECT_EQ(config.fixed_length, 2U);
    EXPECT_EQ(config.element_size, 2U);
    EXPECT_FALSE(config.all_fixed_size);
    EXPECT_TRUE(manager.has_did(0x22, 0xF186));
    EXPECT_FALSE(manager.has_did(0x22, 0x0104));
    EXPECT_FALSE(manager.has_did(0x22, 0x0105));
    EXPECT_TRUE(manager.has_did(0x22, 0x0200)) << "the lookup list merges the tables";
    EXPECT_TRUE(f.log.contains_text("Invalid configuration, provided did:260 is not internal!"));
    EXPECT_TRUE(
        f.log.contains_text("Invalid configuration, the following service interface type not supported: SOMETHING"));
    EXPECT_EQ(f.factory.created, 1) << "one interface per instance id";
}

// Access is checked against table 1, so a DID that an earlier table lists
// with another "com" is still served by table 1's provider.
TEST(Did_manager, a_did_is_served_as_table_1_lists_it_wherever_table_1_stands)
{
    const auto none = nlohmann::json::array();
    auto listed = [&](const char* instance) {
        auto entry = allowed(0x0300, none, none, "GENERIC_UDS_SERVICE");
        entry["com"]["service_instance_id"] = instance;
        return nlohmann::json{{"service_identifier", 0x22}, {"allowed_dids", {entry}}};
    };
    const nlohmann::json dcm{{"service_tables",
                              {{{"service_table_id", 2}, {"services", {listed("other")}}},
                               {{"service_table_id", 1}, {"services", {listed("table_1")}}}}}};
    Did_manager manager;
    manager.set_config(dcm);
    EXPECT_EQ(manager.get_did_config(0x22, 0x0300).service_instance_id, "table_1");
}

// The lengths of each allowed DID come from the first definition of its
// "data_identifier" entry; an entry the manager cannot serve is left out
// with its error and the configuration goes on.
TEST(Did_manager, lengths_of_odd_elements_and_entries_left_out)
{
    const auto none = nlohmann::json::array();
    auto element = [](bool fixed, int count, int bits) {
        return nlohmann::json{{"fixed_size", fixed}, {"max_number_of_elements", count}, {"base_type_size", bits}};
    };
    auto entry = [&](int id, nlohmann::json elements) {
        return nlohmann::json{{"id", id}, {"data_elements", std::move(elements)}};
    };
    auto without_com = allowed(0x0406, none, none, "GENERIC_UDS_SERVICE");
    without_com.erase("com");
    const nlohmann::json dcm{
        {"data_identifier",
         {entry(0x0401, {element(true, 3, 12)}), entry(0x0402, {element(true, 2, 8), element(false, 4, 4)}),
          entry(0x0403, {element(true, 1, 8)}), entry(0x0403, {element(true, 5, 8)})}},
        {"service_tables",
         {{{"service_table_id", 1},
           {"services",
            {{{"service_identifier", 0x22},
              {"allowed_dids",
               {allowed(0x0401, none, none, "GENERIC_UDS_SERVICE"), allowed(0x0402, none, none, "GENERIC_UDS_SERVICE"),
                allowed(0x0403, none, none, "GENERIC_UDS_SERVICE"), allowed(0x0404, none, none, "GENERIC_UDS_SERVICE"),
                allowed(0x0405, none, none, "generic_uds_service"), without_com,
                allowed(0xF187, none, none, "INTERNAL")}}},
             {{"service_identifier", 0x31},
              {"allowed_dids", {allowed(0x0401, none, none, "GENERIC_UDS_SERVICE")}}}}}}}}};
    nx::testing::Log_capture log;
    Did_manager manager;
    manager.set_config(dcm);
    const struct {
        std::uint16_t did;
        std::size_t max_length, fixed_length, element_size;
        bool all_fixed_size;
    } cases[] = {
        {0x0401, 3, 3, 1, true}, // 12 bits count as one byte
        {0x0402, 2, 2, 0, false}, // 4 bits add nothing and leave no item size
        {0x0403, 1, 1, 1, true}, // the first definition counts
        {0x0404, 0, 0, 1, true}, // no definition
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.did);
        const Did_config& config = manager.get_did_config(0x22, c.did);
        EXPECT_EQ(config.max_length, c.max_length);
        EXPECT_EQ(config.fixed_length, c.fixed_length);
        EXPECT_EQ(config.element_size, c.element_size);
        EXPECT_EQ(config.all_fixed_size, c.all_fixed_size);
    }
    for (const std::uint16_t left_out : {0x0405, 0x0406, 0xF187}) {
        EXPECT_FALSE(manager.has_did(0x22, left_out)) << left_out;
    }
    EXPECT_TRUE(log.contains_text(
        "Invalid configuration, the following service interface type not supported: generic_uds_service"));
    EXPECT_TRUE(log.contains_text("Invalid configuration, com configuration is mandatory for each did!"));
    EXPECT_TRUE(log.contains_text("Invalid configuration, provided did:61831 is not internal!"));
    EXPECT_FALSE(manager.has_did(0x31, 0x0401)) << "only 0x22 and 0x2E serve DIDs";
}

TEST(Did_handler, access_check_table)
{
    Did_fixture f;
    Fake_conversation conversation({0x22, 0xF1, 0x90});
    service_handler::context::Service_context<Did_details> context;
    Formula_acceptance acceptance;
    struct Case {
        std::uint8_t sid;
        std::uint16_t did;
        std::uint8_t session, level, expected;
    };
    for (const Case& c :
         {Case{0x22, 0xF190, 1, 0, 0}, Case{0x31, 0xF190, 1, 0, 0x31}, Case{0x22, 0x0999, 1, 0, 0x31},
          Case{0x22, 0x0200, 1, 0, 0x31}, Case{0x22, 0x0101, 1, 0, 0x31}, Case{0x22, 0x0101, 3, 0, 0},
          Case{0x22, 0x0102, 1, 0, 0x33}, Case{0x22, 0x0102, 1, 1, 0}, Case{0x22, 0x0103, 1, 0, 0x22}}) {
        EXPECT_EQ(f.handler.check_did_access(c.sid, c.did, c.session, c.level, conversation, context, acceptance),
                  c.expected)
            << int(c.sid) << " " << c.did;
    }
}

TEST(Did_handler, generic_read_write_and_cancel)
{
    Did_fixture f;
    service_handler::context::Service_context<Did_details> context;
    const Meta_info meta;
    f.handler.cancel(meta, context);
    EXPECT_TRUE(f.log.contains_text("Did_handler::cancel: no context details set"));

    struct Case {
        std::pair<Uds_response_code_type, app_interface::Bytes> answer;
        Did_data expected;
    };
    for (const Case& c : {Case{{0, {0xF1, 0x90, 0xAB}}, {0, {0xAB}}}, Case{{0, {0xF1, 0x90}}, {0, {}}},
                          Case{{0, {0x12, 0x34, 0xAB}}, {0x10, {}}}, Case{{0, {0xF1}}, {0x10, {}}},
                          Case{{0x31, {0x01}}, {0x31, {0x01}}}}) {
        f.factory.application.answer = c.answer;
        EXPECT_EQ(f.handler.read(0xF190, meta, context), c.expected);
    }
    EXPECT_EQ(f.factory.application.requests.back(),
              (std::pair<std::uint8_t, app_interface::Bytes>{0x22, {0xF1, 0x90}}));
    // A DID without an outside provider is neither read, written nor
    // cancelled outside.
    EXPECT_EQ(f.handler.read(0xF186, meta, context), (Did_data{0x10, {}}));
    EXPECT_TRUE(f.log.contains_text("Did_handler::read: No interface"));
    EXPECT_EQ(f.handler.write(0xF186, {0x2E, 0xF1, 0x86, 0x05}, meta, context), 0x10);
    EXPECT_TRUE(f.log.contains_text("Did_handler::write: No interface"));
    f.handler.cancel(meta, context);
    EXPECT_TRUE(f.log.contains_text("Did_handler::cancel: No interface"));
    EXPECT_EQ(f.factory.application.cancels, 0);

    f.factory.application.answer = {0x22, {}};
    EXPECT_EQ(f.handler.write(0xF190, {0x2E, 0xF1, 0x90, 0x05}, meta, context), 0x22);
    EXPECT_EQ(f.factory.application.requests.back(),
              (std::pair<std::uint8_t, app_interface::Bytes>{0x2E, {0xF1, 0x90, 0x05}}));
    f.handler.cancel(meta, context);
    EXPECT_EQ(f.factory.application.cancels, 1);

    // Details naming a DID or a service without configuration cancel nothing.
    for (const Did_details details : {Did_details{0x22, 0x0999}, Did_details{0x31, 0xF190}}) {
        context.set_details(details);
        f.handler.cancel(meta, context);
    }
    EXPECT_EQ(f.factory.application.cancels, 1);
    EXPECT_TRUE(f.log.contains_text("Did_handler::cancel: no configuration for DID 2457"));
}

// Reads of a DID wait in the application until their request is cancelled;
// writes are answered at once. Thread-safe: conversations call at once.
struct Held_application final : app_interface::Generic_uds_service_interface {
    void start_find_service() override {}
    void stop_find_service() override {}
    std::pair<Uds_response_code_type, app_interface::Bytes> handle_message(std::uint8_t sid,
                                                                           const app_interface::Bytes&,
                                                                           const Meta_info&,
                                                                           const app_interface::Context& context) override
    {
        if (sid == 0x2E) {
            ++writes;
            return {0, {}};
        }
        ++reads_waiting;
        while (!context.is_cancel_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {0x10, {}};
    }
    void cancel(const Meta_info&) override { ++cancels; }
    std::atomic<int> writes{0};
    std::atomic<int> reads_waiting{0};
    std::atomic<int> cancels{0};
};

struct Held_factory final : app_interface::App_interface_factory {
    std::unique_ptr<app_interface::Generic_uds_service_interface>
    create_generic_uds_service_interface(const std::string&) override
    {
        struct Forward final : app_interface::Generic_uds_service_interface {
            explicit Forward(Held_application& a) : a(a) {}
            void start_find_service() override {}
            void stop_find_service() override {}
            std::pair<Uds_response_code_type, app_interface::Bytes> handle_message(
                std::uint8_t sid, const app_interface::Bytes& data, const Meta_info& meta,
                const app_interface::Context& c) override
            {
                return a.handle_message(sid, data, meta, c);
            }
            void cancel(const Meta_info& meta) override { a.cancel(meta); }
            Held_application& a;
        };
        return std::make_unique<Forward>(application);
    }
    Held_application application;
};

// One conversation's read waits in the application while others write the
// same DID through the same interface object, and the read's cancel comes
// on another thread: the writes are answered, the cancel reaches the
// application once and ends the read, which answers what the application
// said.
TEST(Did_handler, a_cancel_of_another_thread_meets_a_waiting_read_beside_writes)
{
    Held_factory factory;
    foundation::extension::Extension_manager extensions;
    Did_handler handler{factory, extensions};
    const Service_table table = configure(handler);
    handler.set_service_table(table);
    const Meta_info meta;
    service_handler::context::Service_context<Did_details> reading;
    auto read = std::async(std::launch::async, [&] { return handler.read(0xF190, meta, reading); });
    // A failed assertion still lets the read go before its future waits.
    struct Cancel_on_exit {
        service_handler::context::Service_context<Did_details>& context;
        ~Cancel_on_exit() { context.request_cancel(); }
    } cancel_on_exit{reading};
    ASSERT_TRUE(nx::testing::eventually([&] { return factory.application.reads_waiting.load() == 1; }));
    std::atomic<int> refused{0};
    {
        std::vector<std::jthread> writers;
        for (std::uint8_t t = 0; t < 3; ++t) {
            writers.emplace_back([&, t] {
                service_handler::context::Service_context<Did_details> writing;
                for (int i = 0; i < 100; ++i) {
                    refused += handler.write(0xF190, {0x2E, 0xF1, 0x90, t}, meta, writing) == 0 ? 0 : 1;
                }
            });
        }
        auto cancelled = reading.request_cancel();
        std::async(std::launch::async, [&] { handler.cancel(meta, reading); }).get();
        ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(read.get(), (Did_data{0x10, {}}));
        reading.notify_finished();
        EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(factory.application.writes.load(), 300);
    EXPECT_EQ(factory.application.cancels.load(), 1);
}

} // namespace
} // namespace oz::dm::dcm::services::did
