// Rules, condition trees and action lists built from manifest text and run
// against a recording action control; manifest and rule fixtures with the
// exact errors they must give.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "builders.h"
#include "ara/phm/phm_logger.h"
#include "mode_arbitration.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace ara::phm {
namespace {

using health_monitoring::Application;

// Stands in for the real action control and writes each request down as one line. A single list
// for all kinds of action makes the order between them visible, which the tests compare as a
// whole.
class Recording_control final : public Action_control_interface {
public:
    std::vector<std::string> calls;
    // Affects restart_instance only; the other requests succeed even while it is set.
    bool fail = false;

    void set_watchdog_reset() override { calls.emplace_back("watchdog"); }
    // The call is recorded before the throw, so a try that fails still counts as a try. The tests
    // of the repeated tries rely on this.
    void restart_instance(const std::string& id) override
    {
        calls.push_back("restart " + id);
        if (fail) {
            throw std::runtime_error("not delivered");
        }
    }
    void stop_instance(const std::string& id) override { calls.push_back("stop " + id); }
    void reset_platform() override { calls.emplace_back("reset"); }
    void callback(const std::string& name) override { calls.push_back("callback " + name); }
};

// A manifest with one health channel that starts in mode 0 and may take 0, 1 and 4294967295, the
// largest 32-bit value. It has no supervision entities, so what the rules do depends on the
// channel alone. The rules are pasted in as JSON text.
std::string app_manifest(const std::string& rules, const std::string& id = "App")
{
    return R"({"Application":{"Instance_id":")" + id +
           R"(","Expired_supervision_cycle_tolerance":0,"Supervision_entities":[],)"
           R"("Health_channels":[{"Channel_id":1,"Modes":[0,1,4294967295],"Mode_init_value":0}],"Rules":)" +
           rules + "}}";
}

// A rule whose condition is "channel 1 equals 1", with the given lists.
std::string channel_rule(const std::string& false_list, const std::string& true_list)
{
    // An "and" with one operand has the value of that operand, so this rule is false at mode 0,
    // where the channel starts, and true at mode 1.
    return R"([{"Evaluable_expression":{"Logical_operator":"and","Sub_expressions":[)"
           R"({"Expression_type":"Mode_condition","Condition_type":"equal","Health_channel_id":1,"Reference_value":1}]},)"
           R"("False_action_list":)" +
           false_list + R"(,"True_action_list":)" + true_list + "}]";
}

// An action list with one callback; the recorded line "callback F" or "callback T" then tells
// which list ran.
std::string list(const std::string& mode, const std::string& callback)
{
    return R"({"Execution":")" + mode + R"(","Actions":[{"Type":"Callback","Order":1,"Callback_function":")" +
           callback + R"("}]})";
}

// Keeps the application and the control its rules act on together, so that neither is gone while a
// test still evaluates.
struct Built {
    std::shared_ptr<Application> application;
    Recording_control control;
};

std::unique_ptr<Built> build(const std::string& manifest_text)
{
    // Allocated before the rules are made, because they are given the control by reference.
    // Returning hands over only the pointer, and the control keeps its address.
    auto built = std::make_unique<Built>();
    const auto manifest = nlohmann::json::parse(manifest_text);
    // The second argument finds other applications by instance id. It can stay empty here, as the
    // manifests passed to build name no application but their own.
    built->application = builder::build_application(manifest, {});
    // The application has to exist first, as the rules are made for it and then stored in it.
    built->application->rules() = builder::create_rules(manifest, built->application, built->control, 2);
    // Needed before the first evaluation: conditions that name an application get it at this step.
    built->application->resolve_rule_references();
    return built;
}

TEST(Rule, ChangeListsRunOnTurnsAndTheFirstEvaluationIsATurn)
{
    auto built = build(app_manifest(
        channel_rule(list("TRIGGERED-ON-CHANGE", "F"), list("TRIGGERED-ON-CHANGE", "T"))));
    // Traced: the first 0 counts as a turn and gives F, the second 0 nothing, the first 1 gives T,
    // the second 1 nothing, and the last 0 gives F again. So five evaluations make three calls.
    for (const std::uint32_t mode : {0U, 0U, 1U, 1U, 0U}) {
        built->application->set_health_mode(1, mode);
        built->application->evaluate_rules();
    }
    EXPECT_EQ(built->control.calls, (std::vector<std::string>{"callback F", "callback T", "callback F"}));
}

TEST(Rule, EvaluationListsRunEveryTime)
{
    auto built = build(app_manifest(
        channel_rule(list("TRIGGERED-ON-EVALUATION", "F"), list("TRIGGERED-ON-EVALUATION", "T"))));
    for (const std::uint32_t mode : {0U, 0U, 1U}) {
        built->application->set_health_mode(1, mode);
        built->application->evaluate_rules();
    }
    // The same kind of trace as above, but the repeated 0 gives a second F, because these lists do
    // not look at the value before.
    EXPECT_EQ(built->control.calls, (std::vector<std::string>{"callback F", "callback F", "callback T"}));
}

TEST(Rule, UndeliveredActionIsRetriedAtTheNextEvaluation)
{
    const std::string restart =
        R"({"Execution":"TRIGGERED-ON-CHANGE","Actions":[{"Type":"Application_control","Order":1,"Control_type":"RESTART"}]})";
    auto built = build(app_manifest(channel_rule(R"({"Execution":"TRIGGERED-ON-CHANGE","Actions":[]})", restart)));
    // Set before the first evaluation, so that evaluation finds the condition true and is the turn
    // that should run the restart.
    built->application->set_health_mode(1, 1);
    built->control.fail = true;
    built->application->evaluate_rules(); // logged, not recorded as done
    built->control.fail = false;
    built->application->evaluate_rules(); // the turn is seen again
    built->application->evaluate_rules(); // done: no more
    // Two lines from three evaluations: the failed try, the delivered one, and nothing for the
    // third. The action names no instance, so it goes to App, the owner of the rule.
    EXPECT_EQ(built->control.calls, (std::vector<std::string>{"restart App", "restart App"}));
}

// A refusal that holds is not asked for every evaluation: the tries back off
// (next evaluation, then 1, 2, 4 ... evaluations later, at most the cap), each
// try is logged once, and a turn of the condition ends the back-off.
TEST(Rule, ActionsThatKeepFailingBackOffUntilTheConditionTurns)
{
    // The action that fails is the second one, so the callback before it shows whether a new try
    // repeats the list from its beginning.
    const std::string restart =
        R"({"Execution":"TRIGGERED-ON-CHANGE","Actions":[{"Type":"Callback","Order":1,"Callback_function":"C"},)"
        R"({"Type":"Application_control","Order":2,"Control_type":"RESTART"}]})";
    auto built = build(app_manifest(channel_rule(R"({"Execution":"TRIGGERED-ON-CHANGE","Actions":[]})", restart)));
    // Brings the rule to a known false value, so that the evaluations counted below begin with a
    // real turn to true.
    built->application->evaluate_rules(); // false: the empty list
    built->application->set_health_mode(1, 1);
    built->control.fail = true;
    // Capturing starts after the rule was built and evaluated once, so the counts below cover only
    // the tries.
    nx::testing::Log_capture log;
    std::vector<int> tries;
    // Just enough evaluations for the eleventh try to be the last one. With a different cap or a
    // different growth of the holds, the list of tries below changes.
    const int evaluations = 266;
    for (int evaluation = 1; evaluation <= evaluations; ++evaluation) {
        // A try is seen by the growth of the record. It adds two lines, the callback and the
        // failing restart, so the size is compared and not counted up by one.
        const std::size_t before = built->control.calls.size();
        built->application->evaluate_rules();
        if (built->control.calls.size() != before) {
            tries.push_back(evaluation);
        }
    }
    // Holds 0, 1, 2, 4 ... 64, 64: the last two gaps show the cap.
    EXPECT_EQ(tries, (std::vector<int>{1, 2, 4, 7, 12, 21, 38, 71, 136, 201, 266}));
    // The expected numbers above are worked out for a cap of 64: a hold is the number of
    // evaluations passed over, so a gap is one more than its hold, as in 136 + 65 = 201. A changed
    // cap stops the build here and points to the list that has to be worked out again.
    static_assert(mode_arbitration::Rule::maximum_retry_hold == 64);
    // Each try ran the whole list once, the earlier callback included.
    EXPECT_EQ(built->control.calls.size(), 2 * tries.size());
    EXPECT_EQ(log.count("Actions of a rule not carried out ("), tries.size());
    // The text thrown by the control must reach the log once per try, so that the cause is told
    // and not only the fact of a failure.
    EXPECT_EQ(log.count("not delivered"), tries.size());
    // The try at evaluation 266 is the eleventh failure in a row, and the hold is at its cap by
    // then.
    EXPECT_TRUE(log.contains_text("Actions of a rule not carried out (11 in a row): tried again after 64 evaluations"));

    // The condition turns back and again: the new turn is handled at once.
    built->control.fail = false;
    built->application->set_health_mode(1, 0);
    // The false value has to be evaluated to be noticed; setting the mode to 0 and back to 1
    // without this line would leave the rule in its hold of 64 evaluations.
    built->application->evaluate_rules();
    built->application->set_health_mode(1, 1);
    // Drops the record of the failed tries, so that what is compared below comes from the new turn
    // alone.
    built->control.calls.clear();
    built->application->evaluate_rules();
    // A second evaluation at the same value adds nothing, as the first one was carried out.
    built->application->evaluate_rules();
    EXPECT_EQ(built->control.calls, (std::vector<std::string>{"callback C", "restart App"}));
}

// The manifest gives the orders 3, 4294967295, 0 and 1, and the actions must run as 0, 1, 3,
// 4294967295. The largest value would come first if orders were compared as signed 32-bit numbers.
// Equal orders are covered by the fixture EqualOrders further down.
TEST(Action_list, RunsInOrderAndRejectsEqualOrders)
{
    const std::string actions =
        R"({"Execution":"TRIGGERED-ON-EVALUATION","Actions":[)"
        R"({"Type":"Reset_platform_instance","Order":3,"Restart_type":"RESET-ECU"},)"
        R"({"Type":"Watchdog_reset","Order":4294967295},)"
        R"({"Type":"Application_control","Order":0,"Control_type":"TERMINATE","Instance_id":"Elsewhere"},)"
        R"({"Type":"Callback","Order":1,"Callback_function":"cb"}]})";
    // Passed as the list for false, which the first evaluation runs, as the channel starts in mode
    // 0.
    auto built = build(app_manifest(channel_rule(actions, list("TRIGGERED-ON-CHANGE", "T"))));
    built->application->evaluate_rules();
    // TERMINATE names the instance "Elsewhere" in its action, and still the request goes to App:
    // an application control action acts on the owner of the rule.
    EXPECT_EQ(built->control.calls, (std::vector<std::string>{"stop App", "callback cb", "reset", "watchdog"}));
}

// Each restart type asks for one platform reset and names itself in the
// line logged after the request; a type outside the three asks for none.
TEST(Action_list, EveryRestartTypeResetsThePlatformOnceAndAnUnknownOneNone)
{
    // Looks into the log at the moment the request arrives, which a comparison after the action
    // could not do, as both the request and the line are there by then.
    struct Control final : Action_control_interface {
        const nx::testing::Log_capture* log = nullptr;
        int resets = 0;
        bool logged_first = false;
        void set_watchdog_reset() override {}
        void restart_instance(const std::string&) override {}
        void stop_instance(const std::string&) override {}
        void reset_platform() override
        {
            ++resets;
            // Once true it stays true, so a later request cannot hide an earlier one that came
            // after its line.
            logged_first = logged_first || log->contains_text("Action: Restart platform instance");
        }
        void callback(const std::string&) override {}
    };
    using action::Restart_platform_instance;
    using action::Restart_type;
    const std::vector<std::pair<Restart_type, const char*>> cases{{Restart_type::reset_vm, "Reset_VM"},
                                                                  {Restart_type::reset_mcu, "Reset_MCU"},
                                                                  {Restart_type::reset_ecu, "Reset_ECU"}};
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(name);
        // A new capture for each type; a line left from the type before would make logged_first
        // true.
        nx::testing::Log_capture log;
        Control control;
        control.log = &log;
        // Run directly, without a rule around it, so that an exception would reach the test and
        // not the handling of failed actions in the rule.
        Restart_platform_instance(&control, type, 1).execute();
        EXPECT_EQ(control.resets, 1);
        EXPECT_FALSE(control.logged_first) << "logged before the request";
        EXPECT_TRUE(log.contains_text(std::string("Action: Restart platform instance ") + name));
    }
    nx::testing::Log_capture log;
    Control control;
    control.log = &log;
    // Only std::runtime_error is caught. An exception of another type leaves the test body and
    // fails the test as well.
    try {
        Restart_platform_instance(&control, static_cast<Restart_type>(3), 1).execute();
        FAIL() << "an unknown restart type ran";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid action type for Restart_platform_instance");
    }
    // The refusal must come before the request, not after a reset was already asked for.
    EXPECT_EQ(control.resets, 0);
}

// Counts its evaluations and answers a fixed value.
class Counting final : public mode_arbitration::Evaluable_expression_interface {
public:
    // The counter is shared by reference between all operands of one expression, so it ends up as
    // the number of operands that were evaluated.
    Counting(bool value, int& count) : m_value(value), m_count(count) {}
    bool evaluate() override
    {
        ++m_count;
        return m_value;
    }
    // The answer is fixed, so there is nothing to look up; the interface requires the method.
    void resolve_references() override {}

private:
    bool m_value;
    int& m_count;
};

struct Operator_case {
    mode_arbitration::Logical_operator op;
    std::vector<bool> operands;
    bool result;
    // How many operands may be evaluated before the result is settled. This is what tells a short
    // circuit from an expression that evaluates all of its operands.
    int evaluated;
};

class Operators : public ::testing::TestWithParam<Operator_case> {};

TEST_P(Operators, ResultAndShortCircuit)
{
    // Declared before the operands, which refer to it, so it outlives them.
    int count = 0;
    std::vector<std::unique_ptr<mode_arbitration::Evaluable_expression_interface>> operands;
    for (const bool value : GetParam().operands) {
        operands.push_back(std::make_unique<Counting>(value, count));
    }
    // Takes over the operands; the test keeps only the counter to see what happened to them.
    mode_arbitration::Logical_expression expression(std::move(operands), GetParam().op);
    EXPECT_EQ(expression.evaluate(), GetParam().result);
    EXPECT_EQ(count, GetParam().evaluated);
}

using enum mode_arbitration::Logical_operator;
// "and" and "nand" stop at the first false, "or" at the first true. "xor" can never stop early, as
// each operand may still turn the result. It is true for an odd number of true operands: three
// give true and two give false, so it does not mean "exactly one".
INSTANTIATE_TEST_SUITE_P(Table, Operators,
                         ::testing::Values(Operator_case{and_op, {false, true}, false, 1},
                                           Operator_case{and_op, {true, true}, true, 2},
                                           Operator_case{or_op, {true, false}, true, 1},
                                           Operator_case{or_op, {false, false}, false, 2},
                                           Operator_case{nand_op, {true, true}, false, 2},
                                           Operator_case{nand_op, {false, true}, true, 1},
                                           Operator_case{not_op, {false}, true, 1},
                                           Operator_case{xor_op, {true, true, true}, true, 3},
                                           Operator_case{xor_op, {true, true}, false, 2},
                                           Operator_case{xor_op, {true, false, false}, true, 3}));

TEST(Mode_condition, StatusOfAnotherApplicationOnceResolved)
{
    const auto watched_text = app_manifest("[]", "Watched");
    // A second application, without rules, only there to be looked at by the rule of the first.
    auto watched = std::shared_ptr<Application>(builder::build_application(nlohmann::json::parse(watched_text), {}));
    const auto rule = R"([{"Evaluable_expression":{"Logical_operator":"or","Sub_expressions":[)"
                      R"({"Expression_type":"Mode_condition","Condition_type":"isStopped","Instance_id":"Watched"}]},)"
                      R"("False_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":[]},)"
                      R"("True_action_list":)" +
                      list("TRIGGERED-ON-CHANGE", "stopped") + "}]";
    Recording_control control;
    const auto manifest = nlohmann::json::parse(app_manifest(rule));
    // The finder knows the one name used in the rule. For any other it throws, so a wrong lookup
    // would end the test with the name in the message.
    std::shared_ptr<Application> owner = builder::build_application(manifest, [&](const std::string& id) {
        if (id == "Watched") {
            return watched;
        }
        throw std::runtime_error("Cannot find application by instance ID " + id);
    });
    owner->rules() = builder::create_rules(manifest, owner, control, 2);
    // This is the step that connects the condition to the watched application. Building alone does
    // not need it: the fixture ValidWithEmptyConditionOperands names an application nobody
    // provides and builds without an error.
    owner->resolve_rule_references();
    owner->evaluate_rules();
    // The watched application is not stopped, so the first evaluation is false and runs the empty
    // list. A true value would have left "callback stopped" here.
    EXPECT_TRUE(control.calls.empty());
    // The rules are stored in the application and were made from a shared pointer to it. If a rule
    // kept such a pointer, the two would hold each other and the reset below would free nothing.
    std::weak_ptr<Application> gone = owner;
    owner.reset();
    EXPECT_TRUE(gone.expired()) << "rules must not keep their application alive";
}

// One manifest and the complete text it must lead to; "no error" is the text for a manifest that
// has to be accepted.
struct Failure_case {
    std::string name;
    std::string manifest;
    std::string error;
};

class Manifest_failures : public ::testing::TestWithParam<Failure_case> {};

TEST_P(Manifest_failures, GiveTheirExactText)
{
    Recording_control control;
    std::string text;
    try {
        // Parsing is inside the try as well, so a mistake in the text of a fixture shows up as a
        // wrong error text and not as an exception in the test.
        const auto manifest = nlohmann::json::parse(GetParam().manifest);
        // The finder is empty, and neither resolve_rule_references nor an evaluation follows: the
        // fixtures cover the errors of building only.
        std::shared_ptr<Application> app = builder::build_application(manifest, {});
        app->rules() = builder::create_rules(manifest, app, control, 2);
        // Reached only when nothing threw. It lets manifests that must be accepted stand in the
        // same table as those that must be refused.
        text = "no error";
    } catch (const std::exception& error) {
        text = error.what();
    }
    // The text is compared in full, so a reworded message has to be changed here too.
    EXPECT_EQ(text, GetParam().error);
}

// Wraps one supervision entity in an otherwise complete manifest, so that an error can come only
// from the entity.
std::string entity_manifest(const std::string& entity)
{
    return R"({"Application":{"Instance_id":"A","Expired_supervision_cycle_tolerance":0,"Health_channels":[],"Rules":[],)"
           R"("Supervision_entities":[)" +
           entity + "]}}";
}

// The expression and the actions for true are the parts that vary. The list for false is valid and
// empty, and the application comes from app_manifest, so channel 1 exists for the conditions.
std::string rule_manifest(const std::string& expression, const std::string& actions = "[]")
{
    return app_manifest(R"([{"Evaluable_expression":)" + expression +
                        R"(,"False_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":[]},)"
                        R"("True_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":)" +
                        actions + "}}]");
}

// The plain condition "channel 1 equals 1", pasted into fixtures and nested rules below. It is
// defined above them because objects at namespace scope are initialised in the order of their
// definition within a file.
const std::string condition =
    R"({"Expression_type":"Mode_condition","Condition_type":"equal","Health_channel_id":1,"Reference_value":1})";

// Some fixtures break more than one rule and so also fix the order of the checks. NoFinalIds has
// no transitions either, yet the missing final checkpoints are reported. NullModes has no "Rules"
// key either, but its channel fails first, since the application is built before its rules: 6 is
// not among the modes. The texts that start with "[json.exception" come from the JSON library and
// "map::at" from the standard library, so these can change with the libraries and not only with
// this code.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Manifest_failures,
    ::testing::Values(
        Failure_case{"MissingInstance", R"({"Application":{}})",
                     "[json.exception.out_of_range.403] key 'Instance_id' not found"},
        Failure_case{"InstanceNotString", R"({"Application":{"Instance_id":3}})",
                     "[json.exception.type_error.302] type must be string, but is number"},
        // The library would convert this with undefined behaviour.
        Failure_case{"HugeFloatIsRefused", entity_manifest(R"({"Supervision_entity_id":1e300})"),
                     "Number 1e+300 is out of range"},
        Failure_case{"FloatsAreCutAndNegativesWrap",
                     entity_manifest(R"({"Supervision_entity_id":-1.5,"Failed_alive_supervision_cycle_tolerance":2.9})"),
                     "no error"},
        Failure_case{"NoLogicalTransitions",
                     entity_manifest(R"({"Supervision_entity_id":1,"Logical_supervisions":[)"
                                     R"({"Initial_checkpoint_ids":[1],"Final_checkpoint_ids":[2],"Transitions":[]}]})"),
                     "At least one transition is required for Logical_supervision."},
        Failure_case{"NoFinalIds",
                     entity_manifest(R"({"Supervision_entity_id":1,"Logical_supervisions":[)"
                                     R"({"Initial_checkpoint_ids":[],"Final_checkpoint_ids":[],"Transitions":[]}]})"),
                     "At least one final checkpoint is required for Logical_supervision."},
        Failure_case{"NullModes",
                     R"({"Application":{"Instance_id":"A","Expired_supervision_cycle_tolerance":0,)"
                     R"("Supervision_entities":[],"Health_channels":[{"Modes":null,"Channel_id":1,"Mode_init_value":6}]}})",
                     "Set invalid health mode: 6"},
        Failure_case{"MissingRules",
                     R"({"Application":{"Instance_id":"A","Expired_supervision_cycle_tolerance":0,)"
                     R"("Supervision_entities":[],"Health_channels":[]}})",
                     "[json.exception.out_of_range.403] key 'Rules' not found"},
        Failure_case{"EmptyRootOperands", rule_manifest(R"({"Logical_operator":"and","Sub_expressions":[]})"),
                     "Logical operators 'AND', 'OR' and 'XOR' require at least one input parameter"},
        Failure_case{"RootMarkedConditionStillNeedsOperator",
                     rule_manifest(R"({"Expression_type":"Mode_condition","Sub_expressions":[]})"),
                     "[json.exception.out_of_range.403] key 'Logical_operator' not found"},
        Failure_case{"SubExpressionsUnderCondition",
                     rule_manifest(R"({"Logical_operator":"not","Sub_expressions":[{"Expression_type":"Mode_condition",)"
                                   R"("Condition_type":"isOk","Instance_id":"App","Sub_expressions":[)" +
                                   condition + "]}]}"),
                     "Error when parsing rule from manifest: cannot add sub-expressions to mode conditions"},
        Failure_case{"UnknownExpressionType",
                     rule_manifest(R"({"Logical_operator":"not","Sub_expressions":[{"Expression_type":"Leaf"}]})"),
                     "Invalid logical expression type in manifest: Leaf"},
        Failure_case{"NamesAreCaseSensitive",
                     rule_manifest(R"({"Logical_operator":"not","Sub_expressions":[{"Expression_type":"Mode_condition",)"
                                   R"("Condition_type":"notequal","Health_channel_id":1,"Reference_value":1}]})"),
                     "map::at"},
        Failure_case{"UnknownChannel",
                     rule_manifest(R"({"Logical_operator":"not","Sub_expressions":[{"Expression_type":"Mode_condition",)"
                                   R"("Condition_type":"equal","Health_channel_id":9,"Reference_value":1}]})"),
                     "Cannot get health_channel: invalid channel_id: 9"},
        Failure_case{"NandNeedsTwo",
                     rule_manifest(R"({"Logical_operator":"nand","Sub_expressions":[)" + condition + "," + condition +
                                   "," + condition + "]}"),
                     "Logical operator 'NAND' requires exactly two input parameters"},
        Failure_case{"NotNeedsOne",
                     rule_manifest(R"({"Logical_operator":"not","Sub_expressions":[)" + condition + "," + condition +
                                   "]}"),
                     "Logical operator 'NOT' requires exactly one input parameter"},
        Failure_case{"EqualOrders",
                     rule_manifest(R"({"Logical_operator":"not","Sub_expressions":[)" + condition + "]}",
                                   R"([{"Type":"Watchdog_reset","Order":1},{"Type":"Watchdog_reset","Order":1}])"),
                     "Action list contains the actions with same order number"},
        Failure_case{"ValidWithEmptyConditionOperands",
                     rule_manifest(R"({"Logical_operator":"not","Sub_expressions":[{"Expression_type":"Mode_condition",)"
                                   R"("Condition_type":"isOk","Instance_id":"Other","Sub_expressions":[]}]})"),
                     "no error"}),
    [](const auto& info) { return info.param.name; });

TEST(Rule_builder, OperandsKeepManifestOrderAtEveryLevel)
{
    // and(A, or(B, C), D) over one channel: each mode makes a different
    // operand decide, which only holds when the tree keeps its order.
    const auto equal = [](int value) {
        // A condition that is true when channel 1 is in the given mode, as one operand of the
        // tree.
        return R"({"Expression_type":"Mode_condition","Condition_type":"equal","Health_channel_id":1,"Reference_value":)" +
               std::to_string(value) + "}";
    };
    // At mode 0 the first operand is true, the "or" is true by its first condition, and the last
    // one, "equals 1", makes the whole false. At mode 1 the "or" is true by its second condition
    // and the last operand holds too, so the whole is true. At 4294967295 the first operand,
    // "notEqual", is already false.
    const auto rules = std::string(R"([{"Evaluable_expression":{"Logical_operator":"and","Sub_expressions":[)") +
                       R"({"Expression_type":"Mode_condition","Condition_type":"notEqual","Health_channel_id":1,"Reference_value":4294967295},)" +
                       R"({"Expression_type":"Logical_expression","Logical_operator":"or","Sub_expressions":[)" +
                       equal(0) + "," + equal(1) + "]}," + equal(1) +
                       R"(]},"False_action_list":)" + list("TRIGGERED-ON-EVALUATION", "F") +
                       R"(,"True_action_list":)" + list("TRIGGERED-ON-EVALUATION", "T") + "}]";
    auto built = build(app_manifest(rules));
    built->application->evaluate_rules(); // mode 0: last operand false
    built->application->set_health_mode(1, 1);
    built->application->evaluate_rules(); // mode 1: all true
    // This mode is accepted because the channel in app_manifest lists it.
    built->application->set_health_mode(1, 4294967295U);
    built->application->evaluate_rules(); // first operand false
    // Lists that run on evaluation give one line for each of the three evaluations, so the lines
    // can be matched to the modes one by one.
    EXPECT_EQ(built->control.calls, (std::vector<std::string>{"callback F", "callback T", "callback F"}));
}

// The logger's level for one test; the logger is process-wide, so the
// level every test starts with comes back.
class Logger_level {
public:
    // Sets the level for as long as the object lives, so it has to be a named local: a temporary
    // would put the level back at the end of its statement.
    explicit Logger_level(LogLevel level) { phm_logger().initialise_logger("test", false, level, {}); }
    // Puts back a fixed level, kVerbose, and not the one found at construction. Two of these
    // objects at the same time would therefore not nest.
    ~Logger_level() { phm_logger().initialise_logger("test", false, LogLevel::kVerbose, {}); }
    // A copy would set the level back a second time when it is destroyed, possibly in the middle
    // of a test.
    Logger_level(const Logger_level&) = delete;
    Logger_level& operator=(const Logger_level&) = delete;
};

// A rule `levels` deep: the root "not", then "not"s each the one operand of
// the one above, and the condition "channel 1 equals 1" at the last level.
// Its value is the condition's (false at mode 0) turned levels - 1 times.
std::string nested_rule(std::size_t levels)
{
    // One inner level up to the place of its operand. The matching "]}" is added by the second
    // loop.
    const std::string inner = R"({"Expression_type":"Logical_expression","Logical_operator":"not","Sub_expressions":[)";
    std::string text = R"([{"Evaluable_expression":{"Logical_operator":"not","Sub_expressions":[)";
    // An inner level costs its opening text and two closing characters; the 400 are room for the
    // condition and the two lists. This avoids repeated growth when tens of thousands of levels
    // are built.
    text.reserve(levels * (inner.size() + 2) + 400);
    // Starts at 2 because the root and the condition are levels too. With 4 levels this adds two
    // "not"s between them, and the false condition is turned three times to true. With 2 levels,
    // the fewest that make sense here, nothing is added.
    for (std::size_t level = 2; level < levels; ++level) {
        text += inner;
    }
    text += condition;
    // Runs exactly as often as the loop above, or the text would not be valid JSON.
    for (std::size_t level = 2; level < levels; ++level) {
        text += "]}";
    }
    return text + "]}," + R"("False_action_list":)" + list("TRIGGERED-ON-EVALUATION", "F") +
           R"(,"True_action_list":)" + list("TRIGGERED-ON-EVALUATION", "T") + "}]";
}

// One depth at one log level with the error expected for it. The level is part of the case because
// it decides whether the dumps are made while the rule is built.
struct Depth_case {
    std::string name;
    std::size_t levels;
    LogLevel log_level;
    // Empty: built, and evaluated to the value the depth gives.
    std::string error;
};

class Rule_depths : public ::testing::TestWithParam<Depth_case> {};

// Building, evaluating and freeing a tree recurse on its depth, and so do
// the dumps of its parts for the log: a deep rule is refused before any of
// them runs, with logging off (the dumps are not even made) and on.
TEST_P(Rule_depths, AreBuiltUpToTheBoundAndRefusedPastIt)
{
    const auto& param = GetParam();
    // Parsed directly and not through read_json_file, which refuses documents nested deeper than
    // 256: the case with 40000 levels would then never reach the bound on rules that is tested
    // here.
    const auto manifest = nlohmann::json::parse(app_manifest(nested_rule(param.levels)));
    // In force before the application and its rules are built, as the dumps are made during the
    // building.
    Logger_level level(param.log_level);
    Recording_control control;
    // Outside the try on purpose: the depth of a rule must not matter for building the
    // application, so an exception here fails the test.
    std::shared_ptr<Application> application = builder::build_application(manifest, {});
    std::string error;
    try {
        // The refusal has to come from this call, before any rule is stored in the application.
        application->rules() = builder::create_rules(manifest, application, control, 2);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    EXPECT_EQ(error, param.error);
    // Only a rule that was built can be evaluated; for the refused ones the error text is the
    // whole result.
    if (error.empty()) {
        application->resolve_rule_references();
        application->evaluate_rules();
        // The condition is false at mode 0 and is turned levels - 1 times. At 64 levels that is 63
        // turns, an odd number, so the rule is true and runs the list T; an odd number of levels
        // would end in F.
        EXPECT_EQ(control.calls, (std::vector<std::string>{param.levels % 2 == 0 ? "callback T" : "callback F"}));
    }
}

// The levels are counted with the root and the condition included, as nested_rule counts them: 64
// are accepted and 65 are not.
const std::string too_deep = "Error when parsing rule from manifest: expressions nested deeper than 64 levels";

// Both sides of the bound run at both log levels, so neither the tree nor its dumps may set a
// different limit. The case with 40000 levels shows that the refusal does not itself depend on
// recursion to the full depth.
INSTANTIATE_TEST_SUITE_P(Table, Rule_depths,
                         ::testing::Values(Depth_case{"AtTheBound", 64, LogLevel::kFatal, ""},
                                           Depth_case{"AtTheBoundWithTheDumps", 64, LogLevel::kVerbose, ""},
                                           Depth_case{"OnePast", 65, LogLevel::kFatal, too_deep},
                                           Depth_case{"OnePastWithTheDumps", 65, LogLevel::kVerbose, too_deep},
                                           // 3.4 MB of manifest.
                                           Depth_case{"FortyThousand", 40000, LogLevel::kFatal, too_deep}),
                         [](const auto& info) { return info.param.name; });

// Made only when streamed, the dumps are still the compact text of what
// each step was given.
TEST(Rule_builder, DumpsForTheLogAreTheCompactTextOfEachPart)
{
    // Installed before the build, as the lines looked for are logged while the rules are made.
    nx::testing::Log_capture log;
    // Two levels, the root "not" and its condition, are enough for each kind of dump to occur.
    const auto rules = nlohmann::json::parse(nested_rule(2));
    auto built = build(app_manifest(rules.dump()));
    EXPECT_TRUE(log.contains_text("Creating logical expression tree from " + rules[0].dump()));
    EXPECT_TRUE(log.contains_text("Creating logical expression from " + rules[0]["Evaluable_expression"].dump()));
    // The condition is parsed and dumped again because the JSON library writes the keys of an
    // object in sorted order, which is not the order they have in the text above.
    EXPECT_TRUE(log.contains_text("Creating mode condition from " + nlohmann::json::parse(condition).dump()));
    EXPECT_TRUE(log.contains_text("Creating true action list from " + rules[0]["True_action_list"].dump()));
}

// Arrays and objects inside more than 256 others are refused as the file
// is read: nothing that recurses on the depth sees the document.
TEST(Manifest_files, NestedPastTheDepthBoundAreRefusedAsTheyAreRead)
{
    nx::testing::Temp_dir dir("phm_deep_");
    // Gives arrays inside each other and nothing else: 3 levels are "[[[]]]".
    const auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The bound counts arrays and objects together. 256 arrays are accepted and 257 are not; 255
    // arrays inside the two objects around them make 257 as well. The last case is a manifest
    // whose rule is far too deep, refused by the reader before the bound on rules is asked.
    const std::pair<std::string, std::string> cases[] = {
        {arrays(256), ""},
        {arrays(257), "nested deeper than 256 levels"},
        {R"({"Application":{"Notes":)" + arrays(255) + "}}", "nested deeper than 256 levels"},
        {app_manifest(nested_rule(40000)), "nested deeper than 256 levels"},
    };
    for (const auto& [text, error] : cases) {
        // The same file is written again for each case, so the path in the expected message stays
        // the same.
        const auto path = dir.file("manifest.json");
        nx::testing::write_file(path, text);
        std::string outcome;
        try {
            // Only whether it throws matters, so the document it reads is not kept.
            read_json_file(path);
        } catch (const std::exception& failure) {
            outcome = failure.what();
        }
        // An accepted document leaves the outcome empty. For the others the message must name the
        // file as well as the reason. The text shown on failure is cut to 80 characters, as the
        // last case is several megabytes long.
        EXPECT_EQ(outcome, error.empty() ? "" : "Failed to parse JSON file '" + path + "': " + error)
            << text.substr(0, 80);
    }
}

TEST(Directory_reader, RegularFilesOnlyThenEnd)
{
    nx::testing::Temp_dir dir;
    // A folder among the entries, which the reader has to pass over without an error.
    std::filesystem::create_directories(dir.file("sub"));
    nx::testing::write_file(dir.file("a.json"), "{}");
    // A link to a regular file must be listed like the file itself, so the reader has to judge the
    // target and not the link.
    std::filesystem::create_symlink(dir.file("a.json"), dir.file("link.json"));
    Directory_reader reader(dir.path());
    // The folder was given without a slash at its end; the reader adds one, so a file name can be
    // appended directly.
    EXPECT_EQ(reader.get_directory_path(), dir.path() + "/");
    // A set, because the order in which a directory gives its entries is not defined.
    std::set<std::string> names;
    // An empty name marks the end and is not an entry. The loop has to stop there, as asking once
    // more is an error, which the next step checks.
    for (auto name = reader.read_next_file_name(); !name.empty(); name = reader.read_next_file_name()) {
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.json", "link.json"}));
    try {
        reader.read_next_file_name();
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Trying to read past directory end or after an error");
    }
    // Made only now, so that the first reader could reach its end. The target does not exist, so
    // the kind of this entry cannot be found out.
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    Directory_reader again(dir.path());
    // The whole loop is inside the check because the dangling link may come at any place among the
    // entries; names before it may be returned first.
    EXPECT_THROW(
        {
            for (auto name = again.read_next_file_name(); !name.empty(); name = again.read_next_file_name()) {
            }
        },
        std::runtime_error);
    // A folder that is missing is reported by the constructor, so a reader that exists has an open
    // folder behind it.
    EXPECT_THROW(Directory_reader(dir.file("missing")), std::runtime_error);
}

} // namespace
} // namespace ara::phm
