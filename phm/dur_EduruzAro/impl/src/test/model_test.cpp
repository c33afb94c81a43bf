// Applications built from manifest text, driven cycle by cycle: entity and
// application statuses, tolerances, activation, health channels and the
// five message handlers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "application.h"
#include "ara/phm/ipc/checkpoint_reached_msg.h"
#include "ara/phm/ipc/health_channel_msg.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "builders.h"
#include "message_handlers.h"
#include "mode_arbitration.h"

namespace ara::phm {
namespace {

using health_monitoring::Application;

// The second argument is the lookup for other applications. It is left empty because these tests
// drive one application at a time. Only the application is built here: create_rules is not called,
// so statuses change through cycles and reports alone. Malformed text throws from the parser and
// fails the calling test.
std::shared_ptr<Application> build(const std::string& text)
{
    return builder::build_application(nlohmann::json::parse(text), {});
}

// One alive supervision per entity that fails at every reference cycle once
// the entity is activated (2 expected, 1 reported, count kept).
std::string failing_entity(int id, std::uint16_t checkpoint, int tolerance)
{
    // Both margins are 0, so exactly 2 indications pass, and a supervision cycle of 1 makes each
    // call of cycle() a reference cycle. A failed cycle keeps the count and a passed one starts it
    // again: one report fails now, a second one later completes the 2, and after that two new
    // reports are needed.
    return R"({"Supervision_entity_id":)" + std::to_string(id) +
           R"(,"Failed_alive_supervision_cycle_tolerance":)" + std::to_string(tolerance) +
           R"(,"Alive_supervisions":[{"Expected_alive_indications":2,"Max_margin":0,"Min_margin":0,)"
           R"("Supervision_cycle":1,"Checkpoint_id":)" +
           std::to_string(checkpoint) + "}]}";
}

// The two text arguments differ in form: entities are comma-joined JSON objects without brackets,
// while channels must be a complete JSON array with its own brackets. The instance id is fixed to
// App, which the error texts and messages below rely on.
std::string manifest(const std::string& entities, int expired_tolerance, const std::string& channels = "[]")
{
    return R"({"Application":{"Instance_id":"App","Expired_supervision_cycle_tolerance":)" +
           std::to_string(expired_tolerance) + R"(,"Supervision_entities":[)" + entities +
           R"(],"Health_channels":)" + channels + "}}";
}

// One supervision period without rule evaluation. The supervisions must be stepped first, because
// the status update reads their results; in the other order each status would show up a cycle
// later than the tests expect.
void cycle(Application& application)
{
    application.update_supervision_cycles();
    application.update_application_status();
}

TEST(Supervision_entity, FailedAliveCyclesWithinToleranceThenExpired)
{
    // With tolerance 2 the entity is Failed for three cycles, not two. F goes 1, 2, 3 while the
    // status stays Failed, and the fourth cycle finds F = 3 above 2 and turns to Expired without
    // counting further, hence the repeated 3 in the expected counts.
    auto app = build(manifest(failing_entity(1, 1, 2), 5));
    app->checkpoint_reached(1, 1, 10);
    const auto& entity = *app->entities().front();
    const std::vector<SupervisionStatus> expected{SupervisionStatus::kFailed, SupervisionStatus::kFailed,
                                                  SupervisionStatus::kFailed, SupervisionStatus::kExpired};
    const std::vector<std::uint32_t> failed{1, 2, 3, 3};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        cycle(*app);
        EXPECT_EQ(entity.get_status(), expected[i]) << "cycle " << i + 1;
        EXPECT_EQ(entity.get_failed_alive_supervision_cycles(), failed[i]) << "cycle " << i + 1;
    }
    // The entity has only just expired, so the application's own tolerance of 5 still holds it at
    // Expired instead of Stopped.
    EXPECT_EQ(app->get_global_supervision_status(), ApplicationStatus::kExpired);
}

TEST(Supervision_entity, PassingCyclesCountTheFailuresDown)
{
    // Tolerance 3 leaves room for the two failures below without expiry, so the count can come
    // down again.
    auto app = build(manifest(failing_entity(1, 1, 3), 5));
    app->checkpoint_reached(1, 1, 10); // count 1 of 2
    cycle(*app);                       // fails, F = 1
    cycle(*app);                       // fails, F = 2
    EXPECT_EQ(app->get_global_supervision_status(), ApplicationStatus::kFailed);
    // The two failed cycles kept the count at 1, so a single report is enough to reach 2.
    app->checkpoint_reached(1, 1, 10); // count 2 = expected
    cycle(*app);                       // passes, F = 1
    EXPECT_EQ(app->entities().front()->get_failed_alive_supervision_cycles(), 1U);
    // The passed cycle has started the count again from 0, so this time both reports are needed.
    // With a margin of 0, a count carried over would make 4 and fail.
    app->checkpoint_reached(1, 1, 10);
    app->checkpoint_reached(1, 1, 10);
    cycle(*app); // passes, F = 0: Ok
    EXPECT_EQ(app->entities().front()->get_status(), SupervisionStatus::kOk);
    EXPECT_EQ(app->get_global_supervision_status(), ApplicationStatus::kOk);
}

// Element i of statuses is the global status expected after cycle i + 1; the length of the vector
// also sets how many cycles the test runs.
struct Expiry_case {
    int expired_tolerance;
    std::vector<ApplicationStatus> statuses;
};

class Application_expiry : public ::testing::TestWithParam<Expiry_case> {};

TEST_P(Application_expiry, ExpiredTurnsStoppedAfterTheTolerance)
{
    // Entity tolerance 0 makes the entity expire in the first cycle, so the expired tolerance is
    // the only thing that varies between the cases.
    auto app = build(manifest(failing_entity(1, 1, 0), GetParam().expired_tolerance));
    app->checkpoint_reached(1, 1, 10);
    for (std::size_t i = 0; i < GetParam().statuses.size(); ++i) {
        cycle(*app);
        EXPECT_EQ(app->get_global_supervision_status(), GetParam().statuses[i]) << "cycle " << i + 1;
    }
}

// Tolerance 0 skips Expired altogether: the first cycle already gives Stopped. Tolerance 2 gives
// Expired in cycles 1 and 2 and Stopped from cycle 3. The last element of each case checks that
// Stopped stays.
INSTANTIATE_TEST_SUITE_P(Tolerances, Application_expiry,
                         ::testing::Values(Expiry_case{0, {ApplicationStatus::kStopped, ApplicationStatus::kStopped}},
                                           Expiry_case{2,
                                                       {ApplicationStatus::kExpired, ApplicationStatus::kExpired,
                                                        ApplicationStatus::kStopped, ApplicationStatus::kStopped}}));

// A status condition is true for its own status only, through every status
// an application passes; conditions and operators that cannot be evaluated
// are refused when they are made.
TEST(Application, StatusConditionsHoldForTheirOwnStatusOnly)
{
    using mode_arbitration::Condition_type;
    using mode_arbitration::Mode_condition;
    // Both tolerances are 1, so the six steps see Ok, Failed, Failed, Expired, Stopped, Stopped.
    // Fewer than five steps would not reach Stopped.
    auto app = build(manifest(failing_entity(1, 1, 1), 1));
    const std::vector<std::pair<Condition_type, ApplicationStatus>> kinds{
        {Condition_type::is_ok, ApplicationStatus::kOk},
        {Condition_type::is_failed, ApplicationStatus::kFailed},
        {Condition_type::is_expired, ApplicationStatus::kExpired},
        {Condition_type::is_stopped, ApplicationStatus::kStopped}};
    // Collects the statuses really met. Without the size check after the loop, a status that never
    // came up would leave its condition untested for true while the test still passed.
    std::set<ApplicationStatus> seen;
    app->checkpoint_reached(1, 1, 10);
    for (int step = 0; step < 6; ++step) {
        const auto status = app->get_global_supervision_status();
        seen.insert(status);
        for (const auto& [type, own] : kinds) {
            // Status conditions read the application, so the channel pointer may be null here. The
            // expected value is true for one kind and false for the other three at each step.
            EXPECT_EQ(Mode_condition(type, 0, nullptr, app, "App").evaluate(), status == own)
                << "step " << step << ", condition " << static_cast<int>(type);
        }
        // Stepping comes last so that step 0 still sees the initial Ok.
        cycle(*app);
    }
    EXPECT_EQ(seen.size(), kinds.size()) << "not every status was passed";

    // Turns the outcome into text: a constructor that accepts its arguments yields "no error",
    // which then fails the comparison with a readable message. Exceptions other than
    // std::logic_error pass through and fail the test.
    const auto refusal = [](auto&& make) {
        try {
            make();
        } catch (const std::logic_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // Comparing conditions need a channel and status conditions need an application; each of these
    // two calls leaves out exactly the pointer its type depends on.
    EXPECT_EQ(refusal([] { Mode_condition(Condition_type::not_equal, 1, nullptr, nullptr, ""); }),
              "Health channel is required for the mode condition");
    EXPECT_EQ(refusal([] { Mode_condition(Condition_type::is_failed, 0, nullptr, nullptr, "App"); }),
              "Application is required for the mode condition");
    EXPECT_EQ(refusal([&] {
                  std::vector<std::unique_ptr<mode_arbitration::Evaluable_expression_interface>> operands;
                  // The operand is a valid condition, so the operator is the only reason left for
                  // the refusal.
                  operands.push_back(std::make_unique<Mode_condition>(Condition_type::is_ok, 0, nullptr, app, "App"));
                  mode_arbitration::Logical_expression(std::move(operands),
                                                       static_cast<mode_arbitration::Logical_operator>(5));
              }),
              "Invalid logical operator");
}

TEST(Application, EvaluationStopsAtTheFirstExpiredEntity)
{
    // Both entities have tolerance 0 and will have 1 of 2 reports, so either would expire if it
    // were looked at. Only their order in the manifest decides which one is.
    auto app = build(manifest(failing_entity(1, 1, 0) + "," + failing_entity(2, 2, 0), 5));
    app->checkpoint_reached(1, 1, 10);
    app->checkpoint_reached(2, 2, 10);
    cycle(*app);
    EXPECT_EQ(app->entities()[0]->get_status(), SupervisionStatus::kExpired);
    // The second entity fails too, but is not looked at in this cycle.
    EXPECT_EQ(app->entities()[1]->get_status(), SupervisionStatus::kOk);
    // The query by id gives the stored status; it does not evaluate the entity anew.
    EXPECT_EQ(app->get_local_supervision_status(2), SupervisionStatus::kOk);
}

TEST(Application, CheckpointIdsAreApplicationWide)
{
    // Entity 2 watches checkpoint 5; the report names entity 1.
    auto app = build(manifest(R"({"Supervision_entity_id":1},)" + failing_entity(2, 5, 0), 5));
    // The two ids of a report act separately: the entity id chooses which entity is activated, and
    // the checkpoint id chooses which supervisions count the report, whichever entity they belong
    // to.
    app->checkpoint_reached(1, 5, 10);
    EXPECT_TRUE(app->entities()[0]->is_activated());
    EXPECT_FALSE(app->entities()[1]->is_activated());
    // Entity 2 is never stepped, so its failing alive supervision stays correct.
    cycle(*app);
    cycle(*app);
    // Only activated entities are stepped. Had entity 2 been, its count of 1 against 2 expected
    // would have expired it in the first cycle.
    EXPECT_EQ(app->entities()[1]->get_supervision_cycle_count(), 0U);
    EXPECT_EQ(app->get_global_supervision_status(), ApplicationStatus::kOk);
}

// Supervisions of two entities that name one checkpoint id watch one
// checkpoint: each of the two reports counts for both (two are expected).
TEST(Application, EntitiesNamingOneCheckpointIdShareIt)
{
    auto app = build(manifest(failing_entity(1, 7, 0) + "," + failing_entity(2, 7, 0), 5));
    // Each entity must also be named once to become activated; two reports naming entity 1 would
    // reach the count of 2 but leave entity 2 unstepped.
    app->checkpoint_reached(1, 7, 10);
    app->checkpoint_reached(2, 7, 20);
    cycle(*app);
    EXPECT_EQ(app->entities()[0]->get_status(), SupervisionStatus::kOk);
    EXPECT_EQ(app->entities()[1]->get_status(), SupervisionStatus::kOk);
    // The passed cycle cleared both counts, so they stand at 0 of 2, and with tolerance 0 the
    // failure is Expired at once.
    cycle(*app); // no report: both fail
    EXPECT_EQ(app->entities()[0]->get_status(), SupervisionStatus::kExpired);
    EXPECT_EQ(app->get_global_supervision_status(), ApplicationStatus::kExpired);
}

// Deadline and logical supervisions of a manifest watch the checkpoints it
// names: start and stop in the window and in the graph's order pass; a stop
// out of order fails the logical one, one too soon the deadline; a reset
// starts both over.
TEST(Application, DeadlineAndLogicalSupervisionsOfTheManifestWatchTheirCheckpoints)
{
    auto app = build(manifest(R"({"Supervision_entity_id":1,"Deadline_supervisions":[{"Start_checkpoint_id":1,)"
                              R"("Stop_checkpoint_id":2,"Deadline_max":500,"Deadline_min":100}],)"
                              R"("Logical_supervisions":[{"Initial_checkpoint_ids":[1],"Final_checkpoint_ids":[2],)"
                              R"("Transitions":[{"Source_checkpoint_id":1,"Destination_checkpoint_id":2}]}]})",
                              5));
    const auto& entity = *app->entities().front();
    EXPECT_EQ(entity.deadline_count(), 1U);
    EXPECT_EQ(entity.logical_count(), 1U);
    app->checkpoint_reached(1, 1, 1000);
    // 300 after the start, inside the window of 100 to 500, and along the graph's only transition
    // from 1 to 2.
    app->checkpoint_reached(1, 2, 1300);
    cycle(*app);
    EXPECT_EQ(entity.get_status(), SupervisionStatus::kOk);
    // A second stop with no start before it: the graph has no transition from 2 to 2. The
    // assertion asks only for "not Ok", so it does not fix which failing status follows.
    app->checkpoint_reached(1, 2, 1400);
    cycle(*app);
    EXPECT_NE(entity.get_status(), SupervisionStatus::kOk) << "a stop out of the graph's order";
    // Started over: in order again, but too soon for the deadline.
    app->reset();
    app->checkpoint_reached(1, 1, 2000);
    // Only 50 after the start, under the minimum of 100, while the order 1, 2 is correct. The
    // reset before it matters: otherwise the failure of the earlier stop could satisfy the check.
    app->checkpoint_reached(1, 2, 2050);
    cycle(*app);
    EXPECT_NE(entity.get_status(), SupervisionStatus::kOk) << "a stop before the deadline's minimum";
    app->reset();
    app->checkpoint_reached(1, 1, 3000);
    // 200 after the start: order and window both hold, so Ok here shows that the reset cleared the
    // deadline failure too.
    app->checkpoint_reached(1, 2, 3200);
    cycle(*app);
    EXPECT_EQ(entity.get_status(), SupervisionStatus::kOk);
}

TEST(Application, ReportsForUnknownEntitiesOrCheckpointsFail)
{
    auto app = build(manifest(failing_entity(1, 1, 0) + R"(,{"Supervision_entity_id":3})", 5));
    // Gives the error text of a report, or "no error" if it was accepted, so that both refusals
    // can be compared word for word.
    const auto failure = [&](std::uint16_t entity, std::uint16_t checkpoint) {
        try {
            app->checkpoint_reached(entity, checkpoint, 1);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure(9, 1), "Cannot handle checkpoint_reached for application instance 'App': entity '9' does not "
                             "belong to the instance");
    // Entity 3 exists but no supervision names checkpoint 77. The entity is activated before the
    // checkpoint is looked up, so this report changes the model although it throws.
    EXPECT_EQ(failure(3, 77),
              "Cannot handle checkpoint_reached for application instance 'App': entity '3' invalid checkpoint '77'.");
    EXPECT_TRUE(app->entities()[1]->is_activated()); // activated all the same
    // Asking for the status of an unknown entity throws, while has_supervision_entity answers
    // false; callers unsure of an id need the latter first.
    EXPECT_THROW(app->get_local_supervision_status(4), std::runtime_error);
    EXPECT_FALSE(app->has_supervision_entity(4));
}

TEST(Application, OfTwoEntitiesWithOneIdOnlyTheFirstIsReachedAndAsked)
{
    // The failing entity comes first and the one without supervisions second, so a lookup that
    // picked the last match would show up as Ok instead of Expired.
    auto app = build(manifest(failing_entity(1, 1, 0) + R"(,{"Supervision_entity_id":1})", 5));
    app->checkpoint_reached(1, 1, 10);
    EXPECT_TRUE(app->entities()[0]->is_activated());
    EXPECT_FALSE(app->entities()[1]->is_activated());
    cycle(*app);
    EXPECT_EQ(app->entities()[0]->get_status(), SupervisionStatus::kExpired);
    EXPECT_EQ(app->entities()[1]->get_status(), SupervisionStatus::kOk);
    EXPECT_EQ(app->get_local_supervision_status(1), SupervisionStatus::kExpired);
}

TEST(Application, ResetStartsOverButKeepsActivation)
{
    // With both tolerances 0, a single failing cycle takes the application from Ok to Stopped.
    auto app = build(manifest(failing_entity(1, 1, 0), 0));
    app->checkpoint_reached(1, 1, 10);
    cycle(*app);
    ASSERT_EQ(app->get_global_supervision_status(), ApplicationStatus::kStopped);
    // What rules read of an application: its status as a number.
    EXPECT_EQ(app->get_value(), static_cast<std::uint32_t>(ApplicationStatus::kStopped));
    // A value other than 0, so that the check after the reset can tell that the process state was
    // cleared.
    app->set_process_state(2);
    app->reset();
    EXPECT_EQ(app->get_global_supervision_status(), ApplicationStatus::kOk);
    EXPECT_EQ(app->get_value(), static_cast<std::uint32_t>(ApplicationStatus::kOk));
    EXPECT_EQ(app->get_process_state(), 0);
    const auto& entity = *app->entities().front();
    EXPECT_EQ(entity.get_status(), SupervisionStatus::kOk);
    EXPECT_EQ(entity.get_supervision_cycle_count(), 0U);
    EXPECT_TRUE(entity.is_activated());
    // No new report is made: the cycle count can rise to 1 only because the activation survived
    // the reset. The status update is left out as it is not needed for the count.
    app->update_supervision_cycles();
    EXPECT_EQ(entity.get_supervision_cycle_count(), 1U);
}

// Made without the core's lookup, an application finds no other one: a
// rule naming another instance fails as one naming an unknown instance.
TEST(Application, WithoutALookupNoOtherApplicationIsFound)
{
    Application app({}, {}, nullptr, 0, "direct");
    EXPECT_EQ(app.get_instance_id(), "direct");
    try {
        app.find_application("other");
        ADD_FAILURE() << "found without a lookup";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot find application by instance ID other");
    }
    EXPECT_FALSE(app.has_supervision_entity(1));
    EXPECT_EQ(app.get_value(), static_cast<std::uint32_t>(ApplicationStatus::kOk));
}

// --- health channels ---------------------------------------------------------

TEST(Health_channel, ModesAndLookups)
{
    // Two channels share id 4 but have no mode in common, so a mode accepted or refused tells
    // which one was reached. 4294967295 is the largest 32-bit unsigned value and would be altered
    // by any narrower or signed handling.
    auto app = build(manifest("", 0,
                              R"([{"Channel_id":4,"Modes":[3,5,4294967295],"Mode_init_value":3},)"
                              R"({"Channel_id":4,"Modes":[7],"Mode_init_value":7}])"));
    EXPECT_EQ(app->get_health_mode(4), 3U);
    try {
        app->set_health_mode(4, 4);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Set invalid health mode: 4");
    }
    // A refused mode leaves the former one in place.
    EXPECT_EQ(app->get_health_mode(4), 3U);
    app->set_health_mode(4, 4294967295U);
    EXPECT_EQ(app->get_health_channel(4)->get_value(), 4294967295U); // only the first channel 4
    // Mode 7 exists only in the second channel 4, which the lookup by id does not reach.
    EXPECT_THROW(app->set_health_mode(4, 7), std::runtime_error);
    // Each lookup has its own error text. The last case shows that the constructor checks the
    // initial mode as well, with the same text as a later change: 4 is not in {3, 5}.
    const std::vector<std::pair<std::function<void()>, std::string>> errors{
        {[&] { app->get_health_mode(9); }, "Cannot get the health mode: invalid channel_id: 9"},
        {[&] { app->set_health_mode(9, 1); }, "Can't update the health mode: invalid channel_id: 9"},
        {[&] { app->get_health_channel(9); }, "Cannot get health_channel: invalid channel_id: 9"},
        {[] { health_monitoring::Health_channel(1, {3, 5}, 4); }, "Set invalid health mode: 4"}};
    for (const auto& [call, text] : errors) {
        try {
            call();
            // Records the failure and goes on, so one missing error does not hide the remaining
            // cases.
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), text);
        }
    }
}

// --- message handlers --------------------------------------------------------

class Handlers : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so changes made by one test do not reach
    // another. Entity ids 3 and 5 differ from checkpoint ids 1 and 2, which exposes a handler that
    // swaps them.
    std::shared_ptr<Application> app =
        build(manifest(failing_entity(3, 1, 0) + "," + failing_entity(5, 2, 0), 0,
                       R"([{"Channel_id":1,"Modes":[0,8],"Mode_init_value":0}])"));

    // Chooses the handler from the message's own type. The result is null for messages that only
    // change the model and a reply for queries; the caller owns the reply and must keep it while
    // using references into it.
    std::unique_ptr<ipc::Message> handle(const std::shared_ptr<ipc::Message>& message)
    {
        return create_message_handler(message->get_message_type())->handle(message, *app);
    }
};

TEST_F(Handlers, CheckpointAndModeMessagesChangeTheModel)
{
    EXPECT_EQ(handle(std::make_shared<ipc::Checkpoint_reached_msg>("App", 100, 1, 2, 3)), nullptr);
    EXPECT_TRUE(app->entities()[0]->is_activated()); // entity 3, checkpoint of entity 5
    EXPECT_EQ(handle(std::make_shared<ipc::Health_channel_msg>("App", 1, 8)), nullptr);
    EXPECT_EQ(handle(std::make_shared<ipc::Health_channel_msg>("App", 1, 8)), nullptr); // same mode again
    EXPECT_EQ(app->get_health_mode(1), 8U);
    try {
        // The handler refuses a channel the application does not have with a text of its own,
        // different from the one set_health_mode gives for an unknown channel.
        handle(std::make_shared<ipc::Health_channel_msg>("App", 2, 8));
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Cannot update health mode: caller application (id: App) does not own health channel with id: 2");
    }
}

TEST_F(Handlers, QueriesAreAnswered)
{
    // Moves the channel off its initial mode 0, so that 8 in the reply must come from the model.
    app->set_health_mode(1, 8);
    auto channel = handle(std::make_shared<ipc::Health_channel_query_msg>("App", 1));
    const auto& channel_reply = dynamic_cast<const ipc::Health_channel_query_msg&>(*channel);
    EXPECT_EQ(channel_reply.mode(), 8U);
    EXPECT_TRUE(channel_reply.is_valid_request());
    // An unknown channel is answered, not thrown. Its mode 0 is also a valid mode of channel 1, so
    // only is_valid_request tells the two apart.
    auto missing = handle(std::make_shared<ipc::Health_channel_query_msg>("App", 9));
    EXPECT_EQ(dynamic_cast<const ipc::Health_channel_query_msg&>(*missing).mode(), 0U);
    EXPECT_FALSE(dynamic_cast<const ipc::Health_channel_query_msg&>(*missing).is_valid_request());

    // Entity 4 is not in the application. The status sent with the query comes back unchanged and
    // the reply is marked invalid, so the status alone must not be relied on.
    auto unknown = handle(std::make_shared<ipc::Supervision_status_query_msg>("Other", "App", 4,
                                                                              SupervisionStatus::kExpired));
    const auto& unknown_reply = dynamic_cast<const ipc::Supervision_status_query_msg&>(*unknown);
    EXPECT_EQ(unknown_reply.supervision_status(), SupervisionStatus::kExpired); // echoed
    EXPECT_FALSE(unknown_reply.is_valid_request());
    EXPECT_EQ(unknown_reply.instance_id(), "App");
    // The same query for an existing entity: the Expired that was sent is replaced by the entity's
    // real status, Ok.
    auto known =
        handle(std::make_shared<ipc::Supervision_status_query_msg>("Other", "App", 5, SupervisionStatus::kExpired));
    EXPECT_EQ(dynamic_cast<const ipc::Supervision_status_query_msg&>(*known).supervision_status(),
              SupervisionStatus::kOk);

    // Stopped is sent on purpose, since it differs from the real status; Ok in the reply shows
    // that it was overwritten.
    auto global =
        handle(std::make_shared<ipc::Application_global_status_query_msg>("Other", "App", ApplicationStatus::kStopped));
    const auto& global_reply = dynamic_cast<const ipc::Application_global_status_query_msg&>(*global);
    EXPECT_EQ(global_reply.application_status(), ApplicationStatus::kOk);
    EXPECT_TRUE(global_reply.is_valid_request());
}

TEST_F(Handlers, WrongTypeIsRefused)
{
    const std::shared_ptr<ipc::Message> checkpoint = std::make_shared<ipc::Checkpoint_reached_msg>("App", 1, 3);
    try {
        // Calls the handler directly, because the handle() helper would choose the one that fits
        // the message. The number in the error text is the type of the message received.
        Health_channel_msg_handler().handle(checkpoint, *app);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Health_channel_msg_handler can't handle message of type 0");
    }
    // A query about a channel is refused too: this handler takes only the message that sets a
    // mode.
    const std::shared_ptr<ipc::Message> query = std::make_shared<ipc::Health_channel_query_msg>("App", 1);
    EXPECT_THROW(Health_channel_msg_handler().handle(query, *app), std::runtime_error);
}

} // namespace
} // namespace ara::phm
