/*
 * Feeds hand-built JSON sections to the service manager, the conversation manager, the condition
 * checks and the service validation, then checks what each made of them: values taken over,
 * defaults, and refusals. The managers need an order of calls: collaborators such as the
 * transmission handler or event manager first, then set_config, then requests, then shutdown;
 * where set_config throws, the manager is dropped without a shutdown. Test_factory is built on
 * Generic_application and the managers on Test_factory, so they are declared in that order and
 * destroyed in reverse. Outcomes that no getter shows are read from a Log_capture. The later tests
 * bind testers to conversations with request_indication and then hand requests over with
 * handle_message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "dcm/acceptance/condition_checks.h"
#include "dcm/acceptance/service_validation.h"
#include "dcm/conversation/conversation_manager.h"
#include "dcm/service_handler/service_manager.h"
#include "dcm/test/fake_conversation.h"
#include "dcm/test/fake_event_manager.h"
#include "dcm/test/test_applications.h"
#include "dcm/transmission/transmission_handler.h"
#include "nx/testing/log_capture.h"

namespace oz::dm::dcm {
namespace {

// Builds one entry of a table's "services" array. The two permission lists start out empty, and
// whatever the caller passes as extra is merged over them.
nlohmann::json service(int sid, nlohmann::json extra = nlohmann::json::object())
{
    nlohmann::json entry{{"service_identifier", sid},
                         {"allowed_sessions", nlohmann::json::array()},
                         {"allowed_security_levels", nlohmann::json::array()}};
    // update replaces a key that is already there and adds one that is not, so extra can override
    // even the service identifier or the empty lists, while keys it leaves out keep their
    // defaults.
    entry.update(extra);
    return entry;
}

// A DID entry allowed in session 1 with an empty list of security levels. Its "com" part names the
// instance "application", so a test that uses it needs a Test_factory to build the manager on.
nlohmann::json did(int id)
{
    return {{"id", id},
            {"allowed_sessions", {1}},
            {"allowed_security_levels", nlohmann::json::array()},
            {"com", {{"interface", "GENERIC_UDS_SERVICE"}, {"service_instance_id", "application"}}}};
}

// Two service tables with a DID each, and two entries of one security level.
nlohmann::json service_section()
{
    // The tests address parts of this section by position, for example
    // "/service_tables/0/services/1" for the 0x3E entry, so reordering or inserting entries
    // changes what those pointers hit. Only the second table sets "allowed_max_dids", which leaves
    // the first to show the default. The two entries of level 1 differ in seed and key size, 4
    // against 8, so that a reader can tell which one was kept.
    return {
        {"security_delay_time_on_boot", 0},
        {"max_number_of_threads", 0},
        {"security_levels",
         {{{"level", 1},
           {"seed_size", 4},
           {"key_size", 4},
           {"com", {{"service_instance_id", "a"}}},
           {"num_failed_security_access", 3},
           {"security_delay_time", 100}},
          {{"level", 1},
           {"seed_size", 8},
           {"key_size", 8},
           {"com", {{"service_instance_id", "b"}}},
           {"num_failed_security_access", 3},
           {"security_delay_time", 100}}}},
        {"service_tables",
         {{{"service_table_id", 1}, {"services", {service(0x22, {{"allowed_dids", {did(0xF190)}}}), service(0x3E)}}},
          {{"service_table_id", 2},
           {"services", {service(0x22, {{"allowed_dids", {did(0xF186)}}, {"allowed_max_dids", 4}})}}}}}};
}

// Reads the section back through the manager's getters, then takes away one required key at a time
// and expects set_config to throw.
TEST(Service_manager_configuration, tables_and_required_keys)
{
    testing::Generic_application application;
    testing::Test_factory factory(application);
    nlohmann::json dcm = service_section();
    service_handler::Service_manager manager(factory);
    manager.set_config(dcm);
    const auto& one = manager.get_service_table(1).get_service_config(0x22);
    const auto& two = manager.get_service_table(2).get_service_config(0x22);
    EXPECT_TRUE(one.has_did(0xF190));
    EXPECT_FALSE(one.has_did(0xF186)) << "the DIDs of another table stay there";
    EXPECT_TRUE(two.has_did(0xF186));
    // Table 1 has no "allowed_max_dids", so the limit falls back to the largest 16-bit value,
    // while table 2 keeps its configured 4.
    EXPECT_EQ(one.get_allowed_max_dids(), 0xFFFF);
    EXPECT_EQ(two.get_allowed_max_dids(), 4);
    EXPECT_EQ(manager.get_security_levels().at(1).seed_size, 4U) << "the first entry of a level wins";
    manager.shutdown();

    // Each round erases one key from a fresh copy and uses a new manager, so the error can come
    // neither from the other missing key nor from an earlier configuration. The type of the
    // exception is left open.
    for (const char* key : {"service_tables", "security_delay_time_on_boot"}) {
        nlohmann::json broken = dcm;
        broken.erase(key);
        service_handler::Service_manager other(factory);
        EXPECT_ANY_THROW(other.set_config(broken)) << key;
    }
}

// Each built-in service identifier gets its own handler; the DTC services
// without an event manager and 0x27 without persistency are refused rather
// than built on nothing.
TEST(Service_manager_configuration, built_in_handlers_and_what_they_need)
{
    // Pairs each identifier with the class name that the configuration asks for; the same names
    // are searched for in the log below, so both uses stay in step.
    const std::vector<std::pair<int, const char*>> builtin{
        {0x10, "Service_handler_0x10_diagnostic_session_control_internal"},
        {0x14, "Service_handler_0x14_clear_diagnostic_information_internal"},
        {0x19, "Service_handler_0x19_read_dtc_information"},
        {0x22, "Service_handler_0x22_read_data_by_identifier_external"},
        {0x27, "Service_handler_0x27_security_access_internal"},
        {0x2E, "Service_handler_0x2E_write_data_by_identifier_external"},
        {0x31, "Service_handler_0x31_routine_control_external"},
        {0x3E, "Service_handler_0x3E_tester_present_internal"},
        {0x85, "Service_handler_0x85_control_dtc_setting_internal"}};
    nlohmann::json dcm{{"security_delay_time_on_boot", 0}, {"max_number_of_threads", 1}};
    nlohmann::json services = nlohmann::json::array();
    for (const auto& [sid, class_name] : builtin) {
        // The key "service_instances" does not exist before the first round: operator[] creates it
        // as null and push_back turns null into an array.
        dcm["service_instances"].push_back({{"service_identifier", sid}, {"class", class_name}});
        services.push_back(service(sid));
    }
    dcm["service_tables"] = {{{"service_table_id", 1}, {"services", services}}};
    testing::Generic_application application;
    testing::Test_factory factory(application);

    // The same configuration is read twice, without and with an event manager, so that this is the
    // one difference between the runs.
    for (const bool with_event_manager : {false, true}) {
        SCOPED_TRACE(with_event_manager);
        // A new capture for each run: lines logged by an earlier run would otherwise satisfy, or
        // spoil, the checks of the next.
        nx::testing::Log_capture log;
        testing::Fake_event_manager dem;
        service_handler::Service_manager manager(factory);
        // The event manager has to be known before set_config, because the registrations checked
        // below are made from the configuration. It is declared ahead of the manager and so
        // outlives it.
        if (with_event_manager) {
            manager.set_dem_interface(&dem);
        }
        manager.set_config(dcm);
        for (const auto& [sid, class_name] : builtin) {
            const bool needs_dem = sid == 0x14 || sid == 0x19 || sid == 0x85;
            // 0x27 is expected in neither run, since persistency is missing in both. Without an
            // event manager 0x14, 0x19 and 0x85 drop out as well, which leaves five of the nine
            // registered; with one it is eight. A refused handler does not make set_config fail,
            // so the others are still registered.
            const bool expected = sid != 0x27 && (with_event_manager || !needs_dem);
            EXPECT_EQ(log.contains_text(std::string("Service_handler_factory: Register ") + class_name), expected)
                << class_name;
        }
        EXPECT_TRUE(log.contains_text("no persistency for Service_handler_0x27_security_access_internal"));
        // The refusal is logged exactly when the event manager is missing, so its absence in the
        // second run is checked too.
        EXPECT_EQ(log.contains_text("no event manager for Service_handler_0x85_control_dtc_setting_internal"),
                  !with_event_manager);
        manager.shutdown();
    }
}

// "support_control_dtc_setting_option_record" decides which 0x85 lengths
// the handler accepts: true only with the record, false only without, and
// absent both; a value that is not a boolean is a configuration error.
TEST(Service_manager_configuration, the_option_record_key_sets_the_0x85_lengths)
{
    using Bytes = std::vector<std::uint8_t>;
    // The base configuration leaves the option record key out; each case adds it to a copy or
    // leaves it absent.
    nlohmann::json dcm{
        {"security_delay_time_on_boot", 0},
        {"max_number_of_threads", 1},
        {"service_instances",
         {{{"service_identifier", 0x85}, {"class", "Service_handler_0x85_control_dtc_setting_internal"}}}},
        {"service_tables", {{{"service_table_id", 1}, {"services", {service(0x85)}}}}}};
    // Expected answers in the form that the answer helper returns: 0xC5 0x02 is the positive
    // response to 0x85 0x02, the identifier plus 0x40, and 0x7F 0x13 stands for a negative
    // response with code 0x13. With the key true, the two-byte request is rejected and the
    // five-byte one accepted; with false it is the other way round.
    const struct {
        nlohmann::json value; // null: the key is absent
        Bytes without_record;
        Bytes with_record;
    } cases[] = {
        {true, {0x7F, 0x13}, {0xC5, 0x02}},
        {false, {0xC5, 0x02}, {0x7F, 0x13}},
        {nullptr, {0xC5, 0x02}, {0xC5, 0x02}},
    };
    testing::Generic_application application;
    testing::Test_factory factory(application);
    testing::Fake_event_manager dem;
    // The handler watches the conversations it served: they outlive it.
    std::list<testing::Fake_conversation> conversations;
    // Sends one request through the handler by hand, in the order prepare_context, execute,
    // finish_request, and reduces the outcome to a few bytes. A positive response comes back as it
    // was recorded; otherwise 0x7F and the first negative code, without the service identifier in
    // between. If neither was recorded, at(0) throws and the test fails.
    const auto answer = [&](service_handler::Service_manager& manager, Bytes request) {
        // A std::list keeps its elements in place as it grows, so conversations that were served
        // earlier stay valid for the handler when another is added.
        auto& conversation = conversations.emplace_back(std::move(request));
        auto* handler = manager.find_service_handler(0x85, 1);
        handler->prepare_context(conversation);
        handler->execute(conversation);
        handler->finish_request(conversation);
        return conversation.positive.empty() ? Bytes{0x7F, conversation.negative.at(0)} : conversation.positive[0];
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        nlohmann::json config = dcm;
        if (!c.value.is_null()) {
            config["support_control_dtc_setting_option_record"] = c.value;
        }
        // Each case gets a manager of its own, which is destroyed at the end of the round, before
        // the conversations it served.
        service_handler::Service_manager manager(factory);
        manager.set_dem_interface(&dem);
        manager.set_config(config);
        EXPECT_EQ(answer(manager, {0x85, 0x02}), c.without_record);
        // The same sub-function followed by three record bytes, five bytes in all; only the length
        // differs in kind from the request above.
        EXPECT_EQ(answer(manager, {0x85, 0x02, 0xFF, 0xFF, 0xFF}), c.with_record);
        manager.shutdown();
    }
    nlohmann::json broken = dcm;
    broken["support_control_dtc_setting_option_record"] = "yes";
    service_handler::Service_manager manager(factory);
    manager.set_dem_interface(&dem);
    // The exception type is pinned here: a string where a boolean is wanted must surface as the
    // JSON library's type error, not be read as true or ignored.
    EXPECT_THROW(manager.set_config(broken), nlohmann::json::type_error);
}

// A number that its field cannot hold has no value there: each reader
// refuses its configuration with the field's name instead of converting it
// into an undefined value.
TEST(Dcm_configuration, a_number_beyond_its_field_is_refused_with_its_name)
{
    testing::Generic_application application;
    testing::Test_factory factory(application);
    transmission::Transmission_handler_impl transmission;
    using Json = nlohmann::json;
    // These four readers give each configuration class the same signature, so that a case can name
    // the one it needs. In the cases below set_config is expected to throw, in which event the
    // shutdown after it is not reached and the local manager is simply destroyed.
    const auto services = [&](Json& dcm) {
        service_handler::Service_manager manager(factory);
        manager.set_config(dcm);
        manager.shutdown();
    };
    const auto conversations = [&](Json& dcm) {
        conversation::Conversation_manager manager(factory);
        manager.set_transmission_handler(transmission);
        manager.set_config(dcm);
        manager.shutdown();
    };
    const auto conditions = [&](Json& dcm) { acceptance::Condition_checks(factory).set_config(dcm); };
    const auto validations = [&](Json& dcm) { acceptance::Service_validation(factory).set_config(dcm, 0x22); };
    // The smallest valid conversation section for these cases. It has neither "s3_timeout" nor
    // "p2_adjust"; the cases for those keys add them.
    const Json sessions{{"max_allowed_parallel_protocols", 3},
                        {"max_number_of_response_pending", 2},
                        {"session_table", {{{"session_id", 1}, {"p2", 50}, {"p2_star", 500}}}}};
    // One valid section, one number to place in it, and the name expected in the error. The field
    // is a separate member because it need not be the end of the pointer: for a list, the error
    // also carries the index of the bad element, as in "allowed_sessions[1]".
    struct Case {
        std::function<void(Json&)> read;
        Json section;
        std::string pointer; // where the number goes
        Json number;
        std::string field; // as the error names it
    };
    // The numbers sit on the far side of their field's range. Dropping the fraction of 256.5 gives
    // 256, one more than 8 bits hold; 65536.5 gives 65536, one more than 16 bits hold; and -1.5
    // gives -1, which no unsigned field has. A P2* of 429496730 is in units of 10 ms, so in
    // milliseconds it is 4294967300 and would wrap to 4 in 32 bits. An integer 70000 would
    // silently become 4464 in 16 bits.
    const std::vector<Case> cases{
        {services, service_section(), "/security_delay_time_on_boot", 1e30, "security_delay_time_on_boot"},
        {services, service_section(), "/security_levels/0/level", 256.5, "level"},
        {services, service_section(), "/security_levels/0/seed_size", 1e30, "seed_size"},
        {services, service_section(), "/service_tables/0/service_table_id", 1e300, "service_table_id"},
        {services, service_section(), "/service_tables/0/services/1/service_identifier", -1.5, "service_identifier"},
        {services, service_section(), "/service_tables/0/services/1/allowed_sessions", {1, 1e300},
         "allowed_sessions[1]"},
        {services, service_section(), "/service_tables/0/services/0/allowed_dids/0/id", 65536.5, "id"},
        {services, service_section(), "/service_tables/1/services/0/allowed_max_dids", 1e30, "allowed_max_dids"},
        {services, service_section(), "/max_number_of_threads", 1e30, "max_number_of_threads"},
        {conversations, sessions, "/max_allowed_parallel_protocols", 1e30, "max_allowed_parallel_protocols"},
        {conversations, sessions, "/session_table/0/p2", 1e30, "p2"},
        {conversations, sessions, "/session_table/0/p2_adjust", -1.5, "p2_adjust"},
        {conversations, sessions, "/session_table/0/p2_star", 429496730, "p2_star"},
        {conversations, sessions, "/s3_timeout", 65536.0, "s3_timeout"},
        // Integers beyond their field, which would narrow to another value;
        // P2* beyond the 16 bits of 10 ms the session control response has.
        {conversations, sessions, "/session_table/0/p2", 70000, "p2"},
        {conversations, sessions, "/session_table/0/p2_star", 65536, "p2_star"},
        {conversations, sessions, "/s3_timeout", 70000, "s3_timeout"},
        {conversations, sessions, "/max_number_of_response_pending", -1, "max_number_of_response_pending"},
        {conditions, {{"formula", Json::array()}, {"data_condition", Json::array({Json::object()})}},
         "/data_condition/0/id", 1e30, "id"},
        {conditions, {{"formula", Json::array({Json{{"id", 1}}})}}, "/formula/0/nrc", 256.5, "nrc"},
        {validations, {{"service_tables", {{{"services", {service(0x22)}}}}}}, "/service_tables/0/services/0/service_identifier",
         1e300, "service_identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        Json section = c.section;
        // Writing through a JSON pointer replaces the value that is there or adds a missing last
        // key, which is how "p2_adjust", "s3_timeout", "nrc" and the condition's "id" get into
        // their sections. The section is a copy, as the cases are const and the readers take a
        // mutable reference.
        section[Json::json_pointer(c.pointer)] = c.number;
        try {
            c.read(section);
            ADD_FAILURE() << "no error";
        } catch (const Json::out_of_range& error) {
            // The type alone proves little, since the JSON library also throws out_of_range for a
            // missing key; the text shows that the number was refused. The ": " after the name
            // matters too: without it, a search for "p2" would also accept an error about
            // "p2_star".
            EXPECT_NE(std::string(error.what()).find("number out of range for " + c.field + ": "), std::string::npos)
                << error.what();
        }
    }
}

// Follows the conversation manager through a full configuration, the largest P2*, no conversations
// at all, and an incomplete configuration.
TEST(Conversation_manager_configuration, sessions_and_conversations)
{
    nx::testing::Log_capture log;
    testing::Generic_application application;
    testing::Test_factory factory(application);
    transmission::Transmission_handler_impl transmission;
    conversation::Conversation_manager manager(factory);
    manager.set_transmission_handler(transmission);
    manager.set_config({{"max_allowed_parallel_protocols", 3},
                        {"max_number_of_response_pending", 2},
                        {"parallel_client_concept", "fully_parallel_client_concept"},
                        {"session_table", {{{"session_id", 1}, {"p2", 50}, {"p2_star", 500}}}}});
    const auto conversations = manager.get_conversations();
    ASSERT_EQ(conversations.size(), 3U);
    // Names count from zero, so the third of three conversations is "conversation_2".
    EXPECT_EQ(conversations[2]->get_name(), "conversation_2");
    const auto& timing = conversations[0]->get_access_permission().get_p2_timing();
    // "p2_star" is configured in units of 10 ms and told in milliseconds: 500 becomes 5000. The
    // section has no "p2_adjust", so the 10 on the next line is the default.
    EXPECT_EQ(timing.get_p2_star(), 5000U);
    EXPECT_EQ(timing.get_p2_adjust(), 10);
    EXPECT_TRUE(manager.request_indication(0x0E80, {0, 1}, 0));
    {
        // The longest P2* the session control response can tell.
        conversation::Conversation_manager longest(factory);
        longest.set_transmission_handler(transmission);
        longest.set_config({{"max_allowed_parallel_protocols", 1},
                            {"max_number_of_response_pending", 2},
                            {"session_table", {{{"session_id", 1}, {"p2", 50}, {"p2_star", 65535}}}}});
        const auto& most = longest.get_conversations().at(0)->get_access_permission().get_p2_timing();
        // 65535 units of 10 ms are 655350 ms, which needs more than 16 bits; converted back for
        // the response, the value must be 65535 again, with nothing lost.
        EXPECT_EQ(most.get_p2_star(), 655350U);
        EXPECT_EQ(most.get_p2_star_10ms(), 65535);
        longest.shutdown();
    }
    EXPECT_TRUE(log.contains_text("Conversation_manager::get_conversation: Pseudo parallel mode is not supported!"));
    manager.shutdown();

    // No conversation at all: every tester is refused and nothing is scheduled.
    conversation::Conversation_manager none(factory);
    none.set_transmission_handler(transmission);
    // With no conversations to set up, a configuration without a "session_table" is accepted.
    none.set_config({{"max_allowed_parallel_protocols", 0}, {"max_number_of_response_pending", 2}});
    EXPECT_TRUE(none.get_conversations().empty());
    EXPECT_FALSE(none.request_indication(0x0E80, {4, 1}, 0));
    EXPECT_TRUE(log.contains_text("Conversation_manager::request_indication: No conversation found for ID 4"));
    // A message may arrive although its indication was refused. The manager then answers with
    // refused and a null conversation, so a caller has to look at the decision before it uses the
    // pointer.
    const auto [decision, conversation] = none.handle_message(
        std::make_shared<Uds_message>(0x0E80, 0x1001, Target_address_type::physical, std::vector<std::uint8_t>{0x3E, 0x00},
                                      Global_channel_id{4, 1}));
    EXPECT_EQ(decision, conversation::Schedule::refused);
    EXPECT_EQ(conversation, nullptr);
    none.shutdown();

    conversation::Conversation_manager empty(factory);
    empty.set_transmission_handler(transmission);
    EXPECT_ANY_THROW(empty.set_config({{"max_allowed_parallel_protocols", 1}}));
    // A failed set_config must leave no half-configured conversation behind.
    EXPECT_TRUE(empty.get_conversations().empty());
}

} // namespace
} // namespace oz::dm::dcm

namespace oz::dm::dcm {
namespace {

// Three busy conversations with priorities 0, 5, 5: a new tester of a
// strictly higher priority takes over the lowest one, preferring one in the
// default session.
TEST(Conversation_manager, take_over_of_the_lowest_priority)
{
    // The first run leaves the three conversations in the default session; the second moves the
    // middle one to session 3, which changes the one to be taken over.
    for (const bool second_in_extended_session : {false, true}) {
        nx::testing::Log_capture log;
        testing::Generic_application application;
        testing::Test_factory factory(application);
        transmission::Transmission_handler_impl transmission;
        conversation::Conversation_manager manager(factory);
        manager.set_transmission_handler(transmission);
        manager.set_config(
            {{"max_allowed_parallel_protocols", 3},
             {"max_number_of_response_pending", 0},
             {"session_table",
              {{{"session_id", 1}, {"p2", 50}, {"p2_star", 500}}, {{"session_id", 3}, {"p2", 50}, {"p2_star", 500}}}}});
        // A smaller number is a higher priority: 0 is the highest here, and the two conversations
        // with 5 share the lowest.
        const std::uint8_t priorities[] = {0, 5, 5};
        for (std::uint16_t i = 0; i < 3; ++i) {
            const Global_channel_id channel{i, 1};
            ASSERT_TRUE(manager.request_indication(0x0E80 + i, channel, priorities[i]));
            auto request = std::make_shared<Uds_message>(0x0E80 + i, 0x1001, Target_address_type::physical,
                                                         std::vector<std::uint8_t>{0xBA}, channel);
            // The hand-over makes the conversation busy; an indication alone would only bind it.
            // Since the three are bound in order, conversation i belongs to tester 0x0E80 + i.
            ASSERT_EQ(manager.handle_message(request).first, conversation::Schedule::immediately);
        }
        auto conversations = manager.get_conversations();
        if (second_in_extended_session) {
            // Session 3 has to be in the configured session table above. Being in it makes this
            // conversation the less preferred of the two with priority 5.
            conversations[1]->get_access_permission().set_session_id(3);
        }
        EXPECT_FALSE(manager.request_indication(0x0E90, {9, 1}, 5)) << "5 is not higher than 5";
        // The new tester comes with 3, which beats 5 but not 0, so conversation 0 is out of the
        // question. With 1 and 2 both in the default session the first found, 1, is taken; with 1
        // in session 3, the choice moves on to 2.
        const std::size_t taken = second_in_extended_session ? 2 : 1;
        EXPECT_TRUE(manager.request_indication(0x0E91, {10, 1}, 3));
        EXPECT_EQ(conversations[taken]->get_tester().source_address, 0x0E91);
        // This line is logged only when the search passes over a conversation outside the default
        // session for an equally low one inside it, so the first run must not show it.
        EXPECT_EQ(log.contains_text("Found conversation with lowest priority in default session"),
                  second_in_extended_session);
        EXPECT_TRUE(log.contains_text("Conversation_manager::fully_parallel_prioritization: Lowest priority "
                                      "conversation replaced"));
        manager.shutdown();
    }
}

} // namespace
} // namespace oz::dm::dcm

namespace oz::dm::dcm {
namespace {

// A manager of `parallel` conversations in the default session alone, shut
// down however its test ends.
struct Bound_manager {
    // The transmission handler is set before the configuration is read. If set_config throws here,
    // the destructor does not run, and so neither does shutdown; the members are still destroyed.
    explicit Bound_manager(int parallel)
    {
        manager.set_transmission_handler(transmission);
        manager.set_config({{"max_allowed_parallel_protocols", parallel},
                            {"max_number_of_response_pending", 0},
                            {"session_table", {{{"session_id", 1}, {"p2", 50}, {"p2_star", 500}}}}});
    }
    // The destructor's body runs before the members are destroyed, so shutdown still finds the
    // transmission handler and the factory alive, also when a failed ASSERT leaves the test early.
    ~Bound_manager() { manager.shutdown(); }
    Bound_manager(const Bound_manager&) = delete;
    Bound_manager& operator=(const Bound_manager&) = delete;

    // The order of the members matters: the factory is built from the application and the manager
    // from the factory. Destruction runs backwards, so the manager goes first.
    testing::Generic_application application;
    testing::Test_factory factory{application};
    transmission::Transmission_handler_impl transmission;
    conversation::Conversation_manager manager{factory};
};

// Each conversation tells the tester it is bound to, whole, for any
// source address and channel; a second indication of that tester finds it.
TEST(Conversation_manager, a_bound_conversation_tells_its_whole_tester)
{
    Bound_manager bound(3);
    auto& manager = bound.manager;
    // The second tester has every bit of its source address and channel set, and the third mixes
    // large and small parts, so an address that is shortened or has its parts swapped when stored
    // would not compare equal.
    const conversation::Tester_address testers[] = {
        {0x0E80, {0, 1}}, {0xFFFF, {0xFFFFFFFF, 0xFF}}, {0x0001, {0x12345678, 0}}};
    const auto conversations = manager.get_conversations();
    for (std::size_t i = 0; i < std::size(testers); ++i) {
        ASSERT_TRUE(manager.request_indication(testers[i].source_address, testers[i].channel, 0)) << i;
        EXPECT_EQ(conversations[i]->get_tester(), testers[i]) << i;
    }
    // A loop of its own, so that all three conversations are bound before the first lookup: each
    // request must find its own among the others, not merely the latest or the only one bound.
    for (std::size_t i = 0; i < std::size(testers); ++i) {
        auto request = std::make_shared<Uds_message>(testers[i].source_address, 0x1001, Target_address_type::physical,
                                                     std::vector<std::uint8_t>{0xBA}, testers[i].channel);
        EXPECT_EQ(manager.handle_message(request).second, conversations[i]) << i;
    }
}

// The transport hands a request over only after it has left its lock, so
// another tester's indication may come between a tester's indication and
// its hand-over: it gets a conversation of its own, and only when every
// conversation is bound is a tester refused.
TEST(Conversation_manager, an_indicated_conversation_is_not_offered_to_another_tester)
{
    // Two conversations for three testers, so the third indication meets a manager with nothing
    // left to offer.
    Bound_manager bound(2);
    auto& manager = bound.manager;
    ASSERT_TRUE(manager.request_indication(0x0E80, {0, 1}, 0));
    ASSERT_TRUE(manager.request_indication(0x0E81, {1, 1}, 0));
    // No request has been handed over yet, so it is the indications alone that hold both
    // conversations. The third tester has the same priority 0 as the others and cannot take one
    // over.
    EXPECT_FALSE(manager.request_indication(0x0E82, {2, 1}, 0));
    const auto conversations = manager.get_conversations();
    for (std::uint16_t i = 0; i < 2; ++i) {
        const Global_channel_id channel{i, 1};
        auto request = std::make_shared<Uds_message>(0x0E80 + i, 0x1001, Target_address_type::physical,
                                                     std::vector<std::uint8_t>{0xBA}, channel);
        // Both requests come after the refused indication and still run at once on the
        // conversation their own indication bound, so the refusal has disturbed neither binding.
        EXPECT_EQ(manager.handle_message(request), std::make_pair(conversation::Schedule::immediately,
                                                                  static_cast<conversation::Conversation*>(
                                                                      conversations[i])));
    }
}

} // namespace
} // namespace oz::dm::dcm
