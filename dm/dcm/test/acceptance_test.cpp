#include "dcm/acceptance/acceptance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "dcm/service_handler/context.h"
#include "dcm/test/fake_conversation.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace oz::dm::dcm::acceptance {
namespace {

using testing::Fake_conversation;
using Context = service_handler::context::Service_context<void>;

// Validations and formulas answer what a case tells them and record the
// order in which they were asked.
class Scripted_acceptance final : public Acceptance {
public:
    Scripted_acceptance() : Acceptance(nlohmann::json::object(), 0x31) {}
    Uds_response_code_type check_formula(std::uint32_t id, conversation::Conversation&,
                                         const app_interface::Context&) override
    {
        calls.push_back("formula " + std::to_string(id));
        return formulas.contains(id) ? formulas.at(id) : 0x10;
    }
    Uds_response_code_type validate_manufacturer(conversation::Conversation&, const app_interface::Context&) override
    {
        calls.push_back("manufacturer");
        return manufacturer;
    }
    Uds_response_code_type validate_supplier(conversation::Conversation&, const app_interface::Context&) override
    {
        calls.push_back("supplier");
        return supplier;
    }
    Uds_response_code_type validate_sub_service(conversation::Conversation&, const app_interface::Context&) override
    {
        calls.push_back("sub_service");
        return sub_service;
    }

    std::map<std::uint32_t, Uds_response_code_type> formulas{{7, 0}, {8, 0x31}};
    Uds_response_code_type manufacturer = 0;
    Uds_response_code_type supplier = 0;
    Uds_response_code_type sub_service = 0;
    std::vector<std::string> calls;
};

services::Service_table table()
{
    using services::Service_config;
    using services::Subservice_config;
    std::map<std::uint8_t, Service_config> services;
    services.emplace(0x31,
                     Service_config({}, {}, 7U,
                                    {{0x01, Subservice_config({}, {})},
                                     {0x02, Subservice_config({3}, {})},
                                     {0x03, Subservice_config({}, {2})},
                                     {0x04, Subservice_config({}, {}, 8U)}}));
    services.emplace(0x22, Service_config({3}, {}));
    services.emplace(0x2E, Service_config({}, {1}));
    services.emplace(0x3E, Service_config({}, {}, 99U));
    services.emplace(0x11, Service_config({}, {}));
    // Not allowed in the default session itself, but one sub-service is.
    services.emplace(0x27, Service_config({3}, {}, std::nullopt,
                                          {{0x01, Subservice_config({1}, {})}, {0x03, Subservice_config({3}, {})}}));
    return services::Service_table(std::move(services));
}

TEST(Service_access_check, order_of_the_checks)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
        Uds_response_code_type manufacturer, supplier, sub_service, expected;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"manufacturer wins over 0x11", {0x99}, 0x22, 0, 0, 0x22, {"manufacturer"}},
        {"unknown service", {0x99}, 0, 0, 0, 0x11, {"manufacturer"}},
        {"session", {0x22, 0xF1, 0x90}, 0, 0, 0, 0x7F, {"manufacturer"}},
        {"security level", {0x2E, 0xF1, 0x90}, 0, 0, 0, 0x33, {"manufacturer"}},
        {"unknown formula", {0x3E, 0x00}, 0, 0, 0, 0x10, {"manufacturer", "formula 99"}},
        {"supplier", {0x31, 0x01}, 0, 0x24, 0, 0x24, {"manufacturer", "formula 7", "supplier"}},
        {"short request", {0x31}, 0, 0, 0, 0x13, {"manufacturer", "formula 7", "supplier"}},
        {"unknown sub-function", {0x31, 0x05}, 0, 0, 0, 0x12, {"manufacturer", "formula 7", "supplier"}},
        {"sub-function session", {0x31, 0x02}, 0, 0, 0, 0x7E, {"manufacturer", "formula 7", "supplier"}},
        {"sub-function level", {0x31, 0x83}, 0, 0, 0, 0x33, {"manufacturer", "formula 7", "supplier"}},
        {"sub-function formula", {0x31, 0x04}, 0, 0, 0, 0x31, {"manufacturer", "formula 7", "supplier", "formula 8"}},
        {"sub-service validation",
         {0x31, 0x81},
         0,
         0,
         0x22,
         0x22,
         {"manufacturer", "formula 7", "supplier", "sub_service"}},
        {"accepted", {0x31, 0x01, 0x02}, 0, 0, 0, 0, {"manufacturer", "formula 7", "supplier", "sub_service"}},
        {"no sub-functions, one byte", {0x11}, 0, 0, 0, 0, {"manufacturer", "supplier"}},
        {"a sub-service opens its service's session", {0x27, 0x01}, 0, 0, 0, 0,
         {"manufacturer", "supplier", "sub_service"}},
        {"the other sub-service stays closed", {0x27, 0x03}, 0, 0, 0, 0x7E, {"manufacturer", "supplier"}},
    };
    const services::Service_table services = table();
    for (const Case& c : cases) {
        Scripted_acceptance acceptance;
        acceptance.manufacturer = c.manufacturer;
        acceptance.supplier = c.supplier;
        acceptance.sub_service = c.sub_service;
        Service_access_check check(acceptance);
        check.set_service_table(&services);
        Fake_conversation conversation(c.request);
        Context context;
        EXPECT_EQ(check.check(conversation, context), c.expected) << c.name;
        EXPECT_EQ(acceptance.calls, c.calls) << c.name;
    }
}

// Data elements whose value a case sets per service instance id; an absent
// instance reads as an unavailable service.
class Data_elements final : public app_interface::App_interface_factory {
public:
    struct Element final : app_interface::Data_element_interface {
        explicit Element(const std::map<std::string, std::uint8_t>& values, std::string id, std::atomic<int>& reads)
            : values(values), id(std::move(id)), reads(reads)
        {}
        void start_find_service() override {}
        void stop_find_service() override {}
        Uds_response_code_type read(conversation::Conversation&, const app_interface::Context& context,
                                    std::uint8_t& value) override
        {
            ++reads;
            if (id == "held") {
                // Answers only when the request is cancelled.
                while (!context.is_cancel_requested()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return 0x10;
            }
            if (!values.contains(id)) {
                return 0x10;
            }
            value = values.at(id);
            return 0;
        }
        void cancel(conversation::Conversation&) override { ++cancels; }
        const std::map<std::string, std::uint8_t>& values;
        std::string id;
        std::atomic<int>& reads;
        std::atomic<int> cancels{0};
    };
    std::unique_ptr<app_interface::Data_element_interface> create_data_element_interface(const std::string& id) override
    {
        ++created;
        auto element = std::make_unique<Element>(values, id, reads);
        made.push_back(element.get());
        return element;
    }
    std::vector<Element*> made;
    std::map<std::string, std::uint8_t> values;
    int created = 0;
    std::atomic<int> reads{0};
};

nlohmann::json contributor(std::uint32_t id, const char* reference = "data_condition")
{
    return {{"id", id}, {"reference", reference}};
}

nlohmann::json formula_section()
{
    using nlohmann::json;
    return {{"data_condition",
             {{{"id", 1}, {"comparison", "eq"}, {"value", 5}, {"service_instance_id", "speed"}},
              {{"id", 2}, {"comparison", "gt"}, {"value", 0x7F}, {"service_instance_id", "gear"}},
              {{"id", 3}, {"comparison", "lt"}, {"value", 0}, {"service_instance_id", "speed"}},
              {{"id", 4}, {"comparison", "EQ"}, {"value", 5}, {"service_instance_id", "speed"}},
              {{"id", 5}, {"comparison", "eq"}, {"value", 0}, {"service_instance_id", "absent"}},
              {{"id", 1}, {"comparison", "neq"}, {"value", 5}, {"service_instance_id", "other"}}}},
            {"formula",
             {{{"id", 10}, {"contributor", {contributor(1), contributor(2)}}},
              {{"id", 11}, {"operation", "logicOr"}, {"contributor", {contributor(3), contributor(1)}}},
              {{"id", 12}, {"nrc", 0x33}, {"contributor", {contributor(3)}}},
              {{"id", 13}, {"contributor", {contributor(12, "formula"), contributor(1)}}},
              {{"id", 14}, {"contributor", {contributor(4)}}},
              {{"id", 15}, {"contributor", {contributor(5), contributor(1)}}},
              {{"id", 16}, {"contributor", {contributor(42)}}},
              {{"id", 17}, {"contributor", {contributor(18, "formula")}}},
              {{"id", 18}, {"contributor", {contributor(17, "formula")}}},
              {{"id", 19}, {"contributor", {contributor(10, "formula"), contributor(10, "formula")}}},
              {{"id", 20}, {"operation", "logicOr"}, {"contributor", {contributor(12, "formula"), contributor(1)}}}}}};
}

TEST(Condition_checks, formulas_table)
{
    nx::testing::Log_capture log;
    Data_elements elements;
    elements.values = {{"speed", 5}, {"gear", 0x80}};
    Condition_checks checks(elements);
    checks.set_config(formula_section());
    EXPECT_EQ(elements.created, 3) << "one interface per instance id; the duplicate condition is ignored";
    EXPECT_TRUE(log.contains_text("Condition_checks::provide_contributors_to_formulas: Formula [16] contains not "
                                  "existing contributor [42]."));
    EXPECT_TRUE(log.contains_text("Condition_checks::check_formulas: Loop detected in formula [17]."));
    EXPECT_FALSE(log.contains_text("Loop detected in formula [19]"));

    Fake_conversation conversation({0x31, 0x01});
    Context context;
    const std::map<std::uint32_t, Uds_response_code_type> expected{
        {10, 0}, // AND: speed == 5 and gear 0x80 > 0x7F (unsigned)
        {11, 0}, // OR: lt 0 never holds, eq holds
        {12, 0x33}, // explicit code of the formula
        {13, 0x33}, // travels outwards through a formula without a code
        {14, 0x10}, // misspelt comparison
        {15, 0x10}, // unavailable data element
        {16, 0x10}, // unresolved contributor
        {17, 0x22}, // emptied by the loop check
        {18, 0x22}, // keeps 17, which refuses
        {19, 0},    {20, 0}, {99, 0x10}};
    for (const auto& [id, code] : expected) {
        EXPECT_EQ(checks.evaluate_formula(id, conversation, context), code) << id;
    }
    EXPECT_EQ(log.count("Data_condition_config::evaluate: Wrong comparison operation"), 1U);
}

// Formulas nested as deep as the bound evaluate; one deeper refuses with
// 0x10 (it is emptied and named), and a chain as long as a configuration
// may make it is read and evaluated without running a stack out, every
// 64th of it refusing.
TEST(Condition_checks, formulas_nest_at_most_the_bound_deep)
{
    nx::testing::Log_capture log;
    Data_elements elements;
    elements.values = {{"speed", 5}};
    const auto chain = [](std::uint32_t length) {
        nlohmann::json formulas = nlohmann::json::array();
        for (std::uint32_t id = 1; id <= length; ++id) {
            formulas.push_back({{"id", id},
                                {"contributor", {id < length ? contributor(id + 1, "formula") : contributor(1)}}});
        }
        return nlohmann::json{
            {"data_condition", {{{"id", 1}, {"comparison", "eq"}, {"value", 5}, {"service_instance_id", "speed"}}}},
            {"formula", formulas}};
    };
    Fake_conversation conversation({0x31, 0x01});
    Context context;
    {
        Condition_checks checks(elements);
        checks.set_config(chain(max_formula_depth));
        EXPECT_EQ(checks.evaluate_formula(1, conversation, context), 0);
        EXPECT_FALSE(log.contains_text("deeper"));
    }
    {
        Condition_checks checks(elements);
        checks.set_config(chain(max_formula_depth + 1));
        EXPECT_EQ(checks.evaluate_formula(1, conversation, context), 0x10);
        EXPECT_EQ(checks.evaluate_formula(2, conversation, context), 0);
        EXPECT_TRUE(log.contains_text("Condition_checks::check_formulas: Formula [1] nests formulas deeper than 64."));
    }
    {
        const std::uint32_t length = 200000;
        Condition_checks checks(elements);
        checks.set_config(chain(length));
        EXPECT_EQ(checks.evaluate_formula(1, conversation, context), 0x10);
        EXPECT_EQ(checks.evaluate_formula(length - max_formula_depth + 1, conversation, context), 0);
    }
}

// Requests of several conversations evaluate the formulas of one handler at
// once, over the same data-element interfaces: each gets the answer the
// table gives one at a time.
TEST(Condition_checks, formulas_evaluated_by_several_workers_at_once)
{
    Data_elements elements;
    elements.values = {{"speed", 5}, {"gear", 0x80}};
    Condition_checks checks(elements);
    checks.set_config(formula_section());
    const std::map<std::uint32_t, Uds_response_code_type> expected{{10, 0},    {11, 0},    {12, 0x33}, {13, 0x33},
                                                                   {15, 0x10}, {18, 0x22}, {19, 0},    {20, 0}};
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&] {
                Fake_conversation conversation({0x31, 0x01});
                Context context;
                for (int i = 0; i < ::nx::testing::rounds(200, 2000); ++i) {
                    for (const auto& [id, code] : expected) {
                        wrong += checks.evaluate_formula(id, conversation, context) == code ? 0 : 1;
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A request's cancel, from another thread, meets the read its formula waits
// for: the read returns, the formula refuses, and the application's read is
// cancelled once.
TEST(Condition_checks, a_cancel_meets_the_read_a_formula_waits_for)
{
    Data_elements elements;
    Condition_checks checks(elements);
    checks.set_config({{"data_condition", {{{"id", 1}, {"comparison", "eq"}, {"value", 5}, {"service_instance_id", "held"}}}},
                       {"formula", {{{"id", 10}, {"contributor", {contributor(1)}}}}}});
    ASSERT_EQ(elements.made.size(), 1u);
    Fake_conversation conversation({0x31, 0x01});
    Context context;
    auto evaluated = std::async(std::launch::async, [&] { return checks.evaluate_formula(10, conversation, context); });
    struct Cancel_on_exit {
        Context& context;
        ~Cancel_on_exit() { context.request_cancel(); }
    } cancel_on_exit{context};
    ASSERT_TRUE(nx::testing::eventually([&] { return elements.reads.load() == 1; }));
    auto cancelled = context.request_cancel();
    ASSERT_EQ(evaluated.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(evaluated.get(), 0x10);
    EXPECT_EQ(elements.made[0]->cancels.load(), 1);
    context.notify_finished();
}

TEST(Condition_checks, short_circuit_reads_only_what_decides)
{
    Data_elements elements;
    elements.values = {{"speed", 4}, {"gear", 0x80}};
    Condition_checks checks(elements);
    checks.set_config(formula_section());
    Fake_conversation conversation({0x31, 0x01});
    Context context;
    EXPECT_EQ(checks.evaluate_formula(10, conversation, context), 0x22);
    EXPECT_EQ(elements.reads.load(), 1);
}

TEST(Condition_checks, conditions_without_formulas_are_ignored)
{
    Data_elements elements;
    Condition_checks checks(elements);
    checks.set_config({{"data_condition", formula_section()["data_condition"]}});
    EXPECT_EQ(elements.created, 0);
}

// Applications that accept every request and record the statuses they are
// confirmed with.
class Recorded_validations final : public app_interface::App_interface_factory {
public:
    struct Validation final : app_interface::Service_validation_interface {
        explicit Validation(std::vector<int>& statuses) : statuses(statuses) {}
        void start_find_service() override {}
        void stop_find_service() override {}
        Uds_response_code_type validate(conversation::Conversation&, const app_interface::Context&) override
        {
            return 0;
        }
        void confirmation(types::ConfirmationStatusType status, conversation::Conversation&) override
        {
            statuses.push_back(static_cast<int>(status));
        }
        std::vector<int>& statuses;
    };
    std::unique_ptr<app_interface::Service_validation_interface>
    create_service_validation_interface(const std::string&) override
    {
        return std::make_unique<Validation>(*statuses);
    }
    std::shared_ptr<std::vector<int>> statuses = std::make_shared<std::vector<int>>();
};

nlohmann::json validated_0x31()
{
    return {{"service_tables",
             {{{"service_table_id", 1},
               {"services", {{{"service_identifier", 0x31}, {"manufacturer_validation_id", "validation"}}}}}}}};
}

// A request that ends without a response of its handler (it was cancelled)
// is confirmed as cancelled when it finishes; the next request of the
// conversation is confirmed with its own outcome only.
TEST(Service_validation, a_request_finished_without_an_answer_is_confirmed_as_cancelled)
{
    auto factory = std::make_unique<Recorded_validations>();
    const auto statuses = factory->statuses;
    Acceptance acceptance(validated_0x31(), 0x31, std::make_unique<Data_elements>(), std::move(factory));
    Fake_conversation conversation({0x31, 0x01, 0x12, 0x34});
    Context context;
    EXPECT_EQ(acceptance.validate_manufacturer(conversation, context), 0);
    acceptance.confirm_unanswered(conversation);
    EXPECT_EQ(*statuses, std::vector<int>{6});

    EXPECT_EQ(acceptance.validate_manufacturer(conversation, context), 0);
    acceptance.wait_for_confirmation(conversation, context, 0, true);
    acceptance.confirm_unanswered(conversation);
    EXPECT_EQ(*statuses, (std::vector<int>{6, 4}));
}

// A request abandoned while its worker still runs leaves its entry behind:
// the conversation's next request, on another worker, confirms it as
// cancelled and is confirmed alone; the old worker's late finish touches
// nothing of it.
TEST(Service_validation, an_abandoned_request_does_not_mix_with_the_next_one)
{
    auto factory = std::make_unique<Recorded_validations>();
    const auto statuses = factory->statuses;
    Acceptance acceptance(validated_0x31(), 0x31, std::make_unique<Data_elements>(), std::move(factory));
    Fake_conversation conversation({0x31, 0x01, 0x12, 0x34});
    Context context;
    std::thread([&] { EXPECT_EQ(acceptance.validate_manufacturer(conversation, context), 0); }).join();
    EXPECT_EQ(acceptance.validate_manufacturer(conversation, context), 0);
    EXPECT_EQ(*statuses, std::vector<int>{6});
    std::thread([&] {
        acceptance.wait_for_confirmation(conversation, context, 0x10, false);
        acceptance.confirm_unanswered(conversation);
    }).join();
    EXPECT_EQ(*statuses, std::vector<int>{6});
    acceptance.wait_for_confirmation(conversation, context, 0, true);
    EXPECT_EQ(*statuses, (std::vector<int>{6, 4}));
}

} // namespace
} // namespace oz::dm::dcm::acceptance
