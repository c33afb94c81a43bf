#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "dcm/service_handler/read_data_by_identifier/service_handler_0x22_read_data_by_identifier_external.h"
#include "dcm/service_handler/write_data_by_identifier/service_handler_0x2E_write_data_by_identifier_external.h"
#include "dcm/test/fake_conversation.h"
#include "nx/testing/log_capture.h"

namespace oz::dm::dcm::service_handler {
namespace {

using services::did::Did_context;
using services::did::Did_data;
using testing::Fake_conversation;
using Bytes = std::vector<std::uint8_t>;

// Per DID: the code of its access check and what its provider answers;
// records the reads in order.
struct Scripted_dids final : services::did::Did_handler {
    Scripted_dids() : Did_handler(factory, extensions) {}
    Uds_response_code_type check_did_access(std::uint8_t, std::uint16_t did, std::uint8_t, std::uint8_t,
                                            conversation::Conversation&, const app_interface::Context&,
                                            acceptance::Acceptance&) override
    {
        return access.contains(did) ? access.at(did) : 0;
    }
    Did_data read(std::uint16_t did, const Meta_info&, Did_context& context) override
    {
        reads.push_back(did);
        if (did == slow_did) {
            started.set_value();
            while (!context.is_cancel_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return data.contains(did) ? data.at(did) : Did_data{0, {}};
    }
    app_interface::App_interface_factory factory;
    foundation::extension::Extension_manager extensions;
    std::map<std::uint16_t, Uds_response_code_type> access;
    std::map<std::uint16_t, Did_data> data;
    std::vector<std::uint16_t> reads;
    std::uint16_t slow_did = 0;
    std::promise<void> started;
};

services::Service_table read_table(std::uint16_t max_dids = 0xFFFF)
{
    std::map<std::uint8_t, services::Service_config> services;
    services.emplace(0x22, services::Service_config({}, {}, std::nullopt, {}, {}, max_dids));
    return services::Service_table(std::move(services));
}

struct Read_fixture {
    explicit Read_fixture(std::uint16_t max_dids = 0xFFFF)
        : table(read_table(max_dids)),
          handler(std::make_unique<acceptance::Acceptance>(nlohmann::json::object(), 0x22), dids)
    {
        handler.set_service_table(&table);
    }
    void run(Bytes request)
    {
        conversation.request->get_payload() = std::move(request);
        conversation.positive.clear();
        conversation.negative.clear();
        handler.prepare_context(conversation);
        handler.execute(conversation);
        handler.finish_request(conversation);
    }
    nx::testing::Log_capture log;
    Scripted_dids dids;
    services::Service_table table;
    Service_handler_0x22_read_data_by_identifier_external handler;
    Fake_conversation conversation{{}};
};

TEST(Read_data_by_identifier, requests_and_their_one_answer)
{
    struct Case {
        Bytes request;
        Bytes positive; // empty: negative `code`
        Uds_response_code_type code;
    };
    const std::vector<Case> cases{
        {{0x22, 0xF1, 0x86}, {0x62, 0xF1, 0x86, 0x03}, 0},
        {{0x22, 0x01, 0x01, 0x01, 0x02}, {0x62, 0x01, 0x01, 0xAA, 0xBB, 0x01, 0x02}, 0}, // empty data keeps the DID
        {{0x22, 0x01, 0x01, 0x01, 0x01}, {0x62, 0x01, 0x01, 0xAA, 0xBB, 0x01, 0x01, 0xAA, 0xBB}, 0},
        {{0x22, 0xF1, 0x86, 0x09, 0x09}, {0x62, 0xF1, 0x86, 0x03}, 0}, // 0x0909 skipped on 0x31
        {{0x22, 0x09, 0x09}, {}, 0x31},
        {{0x22, 0x01, 0x01, 0x03, 0x03}, {}, 0x33},                 // first DID's data dropped
        {{0x22, 0x01, 0x01, 0x02, 0x22}, {}, 0x22},                 // provider refuses
        {{0x22, 0xF1}, {}, 0x13},
        {{0x22, 0xF1, 0x86, 0xF1}, {}, 0x13},
        {{0x22}, {}, 0x13},
    };
    Read_fixture f;
    f.conversation.permission.set_session_id(3);
    f.dids.access = {{0x0909, 0x31}, {0x0303, 0x33}};
    f.dids.data = {{0x0101, {0, {0xAA, 0xBB}}}, {0x0222, {0x22, {}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        f.run(c.request);
        if (c.positive.empty()) {
            EXPECT_TRUE(f.conversation.positive.empty());
            EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{c.code});
        } else {
            EXPECT_EQ(f.conversation.positive, std::vector<Bytes>{c.positive});
            EXPECT_TRUE(f.conversation.negative.empty());
        }
    }
    EXPECT_TRUE(std::find(f.dids.reads.begin(), f.dids.reads.end(), 0xF186) == f.dids.reads.end())
        << "0xF186 never reaches a provider";
}

TEST(Read_data_by_identifier, the_largest_request_and_the_largest_response)
{
    Read_fixture f(2);
    f.run({0x22, 0xF1, 0x86, 0xF1, 0x86});
    EXPECT_EQ(f.conversation.positive.size(), 1U);
    f.run({0x22, 0xF1, 0x86, 0xF1, 0x86, 0xF1, 0x86});
    EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{0x13});

    // 1 + 2 x (2 + 2045) = 4095 bytes; one more byte of data makes 4096
    // (sent) and then 4097 (refused after both reads).
    for (const std::size_t extra : {0U, 1U, 2U}) {
        SCOPED_TRACE(extra);
        f.dids.data = {{0x0001, {0, Bytes(2045, 0x11)}}, {0x0002, {0, Bytes(2045 + extra, 0x22)}}};
        f.dids.reads.clear();
        f.run({0x22, 0x00, 0x01, 0x00, 0x02});
        EXPECT_EQ(f.dids.reads.size(), 2U);
        if (extra < 2) {
            ASSERT_EQ(f.conversation.positive.size(), 1U);
            EXPECT_EQ(f.conversation.positive[0].size(), 4095 + extra);
        } else {
            EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{0x14});
        }
    }
}

TEST(Read_data_by_identifier, a_cancel_during_a_read_sends_nothing_and_releases_the_canceller)
{
    Read_fixture f;
    f.dids.slow_did = 0x0101;
    auto started = f.dids.started.get_future();
    f.conversation.request->get_payload() = {0x22, 0x01, 0x01};
    f.handler.prepare_context(f.conversation);
    std::jthread worker([&] {
        f.handler.execute(f.conversation);
        f.handler.finish_request(f.conversation);
    });
    started.wait();
    auto done = f.handler.cancel(f.conversation);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    worker.join();
    EXPECT_TRUE(f.conversation.positive.empty());
    EXPECT_TRUE(f.conversation.negative.empty());
    EXPECT_TRUE(f.log.contains_text("Run canceled"));
}

// The real DID handler against an application stand-in: 0xF190 has a fixed
// part of 2 bytes and up to 10 items of 2 bytes; 0x0102 is fixed (4 bytes)
// and needs level 1; 0xF186 is internal.
struct Application final : app_interface::Generic_uds_service_interface {
    void start_find_service() override {}
    void stop_find_service() override {}
    std::pair<Uds_response_code_type, app_interface::Bytes> handle_message(std::uint8_t sid, const app_interface::Bytes& d,
                                                                           const Meta_info&,
                                                                           const app_interface::Context&) override
    {
        writes.emplace_back(sid, d);
        if (hold) {
            held.set_value();
            cancelled.get_future().wait();
        }
        return {answer, {}};
    }
    void cancel(const Meta_info&) override
    {
        ++cancels;
        if (hold) {
            cancelled.set_value();
        }
    }
    Uds_response_code_type answer = 0;
    std::vector<std::pair<std::uint8_t, app_interface::Bytes>> writes;
    // With `hold`, a write waits until the application is told to cancel.
    bool hold = false;
    std::promise<void> held;
    std::promise<void> cancelled;
    int cancels = 0;
};

struct Factory final : app_interface::App_interface_factory {
    struct Forward final : app_interface::Generic_uds_service_interface {
        explicit Forward(Application& a) : a(a) {}
        void start_find_service() override {}
        void stop_find_service() override {}
        std::pair<Uds_response_code_type, app_interface::Bytes> handle_message(std::uint8_t sid,
                                                                               const app_interface::Bytes& d,
                                                                               const Meta_info& m,
                                                                               const app_interface::Context& c) override
        {
            return a.handle_message(sid, d, m, c);
        }
        void cancel(const Meta_info& m) override { a.cancel(m); }
        Application& a;
    };
    std::unique_ptr<app_interface::Generic_uds_service_interface>
    create_generic_uds_service_interface(const std::string&) override
    {
        return std::make_unique<Forward>(application);
    }
    Application application;
};

nlohmann::json write_section()
{
    const auto none = nlohmann::json::array();
    auto allowed = [&](int id, nlohmann::json levels, const char* interface) {
        return nlohmann::json{{"id", id},
                              {"allowed_sessions", none},
                              {"allowed_security_levels", levels},
                              {"com", {{"interface", interface}, {"service_instance_id", "application"}}}};
    };
    return {{"data_identifier",
             {{{"id", 0xF190},
               {"data_elements",
                {{{"fixed_size", true}, {"max_number_of_elements", 2}, {"base_type_size", 8}},
                 {{"fixed_size", false}, {"max_number_of_elements", 10}, {"base_type_size", 16}}}}},
              {{"id", 0xF186},
               {"data_elements", {{{"fixed_size", true}, {"max_number_of_elements", 1}, {"base_type_size", 8}}}}},
              {{"id", 0x0102},
               {"data_elements", {{{"fixed_size", true}, {"max_number_of_elements", 4}, {"base_type_size", 8}}}}}}},
            {"service_tables",
             {{{"service_table_id", 1},
               {"services",
                {{{"service_identifier", 0x2E},
                  {"allowed_dids",
                   {allowed(0xF190, none, "GENERIC_UDS_SERVICE"), allowed(0x0102, {1}, "GENERIC_UDS_SERVICE"),
                    allowed(0xF186, none, "INTERNAL")}}}}}}}}};
}

services::Service_table write_table(services::did::Did_handler& dids)
{
    const auto dcm = write_section();
    dids.set_config(dcm);
    std::map<std::uint16_t, services::did::Did_config> allowed;
    for (const auto& entry : dcm["service_tables"][0]["services"][0]["allowed_dids"]) {
        if (auto config = dids.get_did_manager().read_allowed_did(entry, true)) {
            allowed.try_emplace(config->did, *config);
        }
    }
    std::map<std::uint8_t, services::Service_config> services;
    services.emplace(0x2E, services::Service_config({}, {}, std::nullopt, {}, allowed));
    return services::Service_table(std::move(services));
}

struct Write_fixture {
    Write_fixture()
    {
        dids.set_service_table(table);
        dids.init();
        handler.set_service_table(&table);
    }
    nx::testing::Log_capture log;
    Factory factory;
    foundation::extension::Extension_manager extensions;
    services::did::Did_handler dids{factory, extensions};
    const services::Service_table table = write_table(dids);
    Service_handler_0x2E_write_data_by_identifier_external handler{
        std::make_unique<acceptance::Acceptance>(nlohmann::json::object(), 0x2E), dids};
};

TEST(Write_data_by_identifier, access_and_record_length_before_the_provider)
{
    Write_fixture f;
    auto& factory = f.factory;
    auto& handler = f.handler;

    auto record = [](std::uint16_t did, std::size_t n) {
        Bytes request{0x2E, static_cast<std::uint8_t>(did >> 8), static_cast<std::uint8_t>(did)};
        request.resize(3 + n, 0x5A);
        return request;
    };
    struct Case {
        Bytes request;
        std::uint8_t level;
        Uds_response_code_type answer; // of the application
        Uds_response_code_type code;   // 0: positive
        bool reaches_application;
    };
    std::vector<Case> cases{
        {{0x2E, 0xF1, 0x90}, 0, 0, 0x13, false},
        {record(0x0999, 4), 0, 0, 0x31, false},
        {record(0x0102, 4), 0, 0, 0x33, false},
        {record(0x0102, 4), 1, 0, 0, true},
        {record(0x0102, 3), 1, 0, 0x13, false},
        {record(0x0102, 5), 1, 0, 0x13, false},
        {record(0xF186, 1), 0, 0, 0x10, false}, // internal: no provider writes it
        {record(0xF190, 22), 0, 0x72, 0x72, true},
        {record(0xF190, 1), 0, 0, 0x13, false},
        {record(0xF190, 23), 0, 0, 0x13, false},
    };
    for (std::size_t n = 2; n <= 22; ++n) {
        cases.push_back({record(0xF190, n), 0, 0, static_cast<Uds_response_code_type>(n % 2 == 0 ? 0 : 0x13),
                         n % 2 == 0});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        Fake_conversation conversation(c.request);
        conversation.permission.set_security_level(c.level);
        factory.application.answer = c.answer;
        factory.application.writes.clear();
        handler.prepare_context(conversation);
        handler.execute(conversation);
        handler.finish_request(conversation);
        EXPECT_EQ(factory.application.writes.size(), c.reaches_application ? 1U : 0U);
        if (c.code == 0) {
            EXPECT_EQ(conversation.positive, (std::vector<Bytes>{{0x6E, c.request[1], c.request[2]}}));
            EXPECT_EQ(factory.application.writes.at(0).second, Bytes(c.request.begin() + 1, c.request.end()));
        } else {
            EXPECT_EQ(conversation.negative, std::vector<Uds_response_code_type>{c.code});
            EXPECT_TRUE(conversation.positive.empty());
        }
    }
}

// A cancel while the provider writes reaches the provider and leaves the
// tester without an answer; before any request it reaches nobody.
TEST(Write_data_by_identifier, a_cancel_during_the_write_reaches_the_provider_and_sends_nothing)
{
    Write_fixture f;
    Fake_conversation early(Bytes{0x2E, 0x01, 0x02, 1, 2, 3, 4});
    f.handler.cancel(early);
    EXPECT_EQ(f.factory.application.cancels, 0) << "a request not yet prepared has no provider";

    f.factory.application.hold = true;
    auto held = f.factory.application.held.get_future();
    Fake_conversation conversation(Bytes{0x2E, 0x01, 0x02, 1, 2, 3, 4});
    conversation.permission.set_security_level(1);
    f.handler.prepare_context(conversation);
    std::jthread worker([&] {
        f.handler.execute(conversation);
        f.handler.finish_request(conversation);
    });
    held.wait();
    auto done = f.handler.cancel(conversation);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    worker.join();
    EXPECT_EQ(f.factory.application.cancels, 1);
    EXPECT_TRUE(conversation.positive.empty());
    EXPECT_TRUE(conversation.negative.empty());
    EXPECT_TRUE(f.log.contains_text("Cancel Service: Service_handler_0x2E_write_data_by_identifier_external"));
    EXPECT_TRUE(f.log.contains_text("Service_handler_0x2E_write_data_by_identifier_external: cancel"));
}

} // namespace
} // namespace oz::dm::dcm::service_handler
