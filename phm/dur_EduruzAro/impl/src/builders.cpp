/*
 * Turns application manifests in JSON into an Application with its supervisions and health
 * channels, and into the rules that act on it. Directory_reader supplies bare file names,
 * read_json_file or parse_json_text yields a document of bounded depth, and build_application
 * makes the Application from it. create_rules has to come after that, because its conditions look
 * up health channels in the finished Application. Supervisions of one application share Checkpoint
 * objects through a map keyed by id, which is handed to the Checkpoint_handler at the end. A
 * missing key or an unknown word in a manifest surfaces as an exception, and what was built up to
 * then is freed as it unwinds.
 */
#include "builders.h"
#include "ara/phm/json_number.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <stack>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "ara/phm/errno_helpers.h"
#include "ara/phm/phm_logger.h"

namespace ara::phm {

namespace {
// These names stand in the log lines as the source; the line number logged beside either of them
// counts in this file.
constexpr const char* application_builder_file = "application_builder";
constexpr const char* rule_builder_file = "dur_EduruzAro/impl/src/rule_builder";

// The compact dump of a manifest value for a log line, made only once the
// line has passed the logger's level (the logger streams its values after
// that check): made at the call, the dumps of every level of a deep rule
// cost time quadratic in its depth with logging off as well.
struct Compact {
    // Only a reference is kept, so the value has to outlive the log call. Each use here passes a
    // part of a document that the caller still holds.
    const nlohmann::json& value;
};

std::ostream& operator<<(std::ostream& out, const Compact& text)
{
    // An indent of -1 keeps the dump on one line. With the replace handler, bytes that are not
    // valid UTF-8 come out as a replacement character, where the default handler would throw and
    // so turn a log line into a failed build.
    return out << text.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Compact compact(const nlohmann::json& value) { return Compact{value}; }

// The parser keeps a stack of its own, and the library frees a document
// without recursion, but the dumps for the log and the rule trees built
// from a document recurse on its depth: an array or object inside more
// than max_json_depth others is refused as the parser meets it, before
// anything else sees the document.
template <typename Input>
nlohmann::json parse_within_depth(Input&& input)
{
    // The library calls this at each parse event. Only the start of an array or object can add a
    // level, so the other events pass straight through.
    const nlohmann::json::parser_callback_t within_depth = [](int depth, nlohmann::json::parse_event_t event,
                                                              nlohmann::json&) {
        // `depth` counts the arrays and objects around the one that starts.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= max_json_depth) {
            // The outermost array or object starts at depth 0, so with a bound of 256 the depths 0
            // to 255 pass and one that starts at depth 256 throws. Returning false would not do
            // here: the library would just discard that value and go on parsing.
            throw std::runtime_error("nested deeper than " + std::to_string(max_json_depth) + " levels");
        }
        return true;
    };
    return nlohmann::json::parse(std::forward<Input>(input), within_depth);
}
} // namespace

// --- directory and files -------------------------------------------------

Directory_reader::Directory_reader(std::string path) : m_path(std::move(path))
{
    // The slash is added only where it is missing, so "manifests" and "manifests/" both end up as
    // "manifests/". An empty path stays empty instead of turning into the root directory, and
    // opendir then fails on it.
    if (!m_path.empty() && m_path.back() != '/') {
        m_path += '/';
    }
    m_directory = ::opendir(m_path.c_str());
    if (m_directory == nullptr) {
        throw std::runtime_error("Could not open directory '" + m_path + "' for reading application manifests.");
    }
}

Directory_reader::~Directory_reader()
{
    if (m_directory != nullptr) {
        ::closedir(m_directory);
    }
}

// Goes through the directory entries until one is a regular file. An empty string ends the walk
// and clears m_valid; a further call then throws, so the caller has to stop at the first empty
// name.
std::string Directory_reader::read_next_file_name()
{
    if (!m_valid) {
        throw std::runtime_error("Trying to read past directory end or after an error");
    }
    reset_errno();
    while (const dirent* entry = ::readdir(m_directory)) {
        const std::string name = entry->d_name;
        // m_path already ends in a slash, and POSIX treats the doubled one as a single slash.
        const std::string path = m_path + "/" + name;
        struct stat status{};
        // stat follows symbolic links: a link to a regular file is returned like the file itself,
        // while a link whose target is gone makes the call throw. Subdirectories, "." and ".."
        // fail the S_ISREG test below and are passed over.
        if (::stat(path.c_str(), &status) == -1) {
            throw std::runtime_error("Failed to stat file '" + path + "': " + get_errno_string());
        }
        if (S_ISREG(status.st_mode)) {
            return name;
        }
        reset_errno();
    }
    m_valid = false;
    return {};
}

nlohmann::json read_json_file(const std::string& path)
{
    std::ifstream file(path);
    if (!file.is_open()) {
        throw std::runtime_error("Failed to open JSON file '" + path + "'.");
    }
    // Depth and syntax errors alike are rethrown as one type with the path in front, since the
    // parser's own message does not say which file was being read.
    try {
        return parse_within_depth(file);
    } catch (const std::exception& error) {
        throw std::runtime_error("Failed to parse JSON file '" + path + "': " + error.what());
    }
}

// Errors pass through unchanged here, as there is no file name to add to them.
nlohmann::json parse_json_text(std::string_view text) { return parse_within_depth(text); }

namespace builder {

using health_monitoring::Application;
using health_monitoring::Checkpoint_map;

// --- application manifests -----------------------------------------------

std::shared_ptr<supervision::Checkpoint> get_or_create_checkpoint(std::uint16_t id, Checkpoint_map& checkpoints)
{
    // One id has to stand for one object within a map: supervisions that name the same id then
    // hold the same Checkpoint. If id 3 is both an alive checkpoint and a deadline's start, the
    // second look-up returns the object made by the first.
    if (const auto found = checkpoints.find(id); found != checkpoints.end()) {
        phm_logger().log(LogLevel::kVerbose, application_builder_file, __LINE__, "Checkpoint with id ", id,
                         " already exists.");
        return found->second;
    }
    phm_logger().log(LogLevel::kVerbose, application_builder_file, __LINE__, "Creating a Checkpoint with id ", id);
    auto checkpoint = std::make_shared<supervision::Checkpoint>(id);
    checkpoints.emplace(id, checkpoint);
    return checkpoint;
}

// Builds the three kinds of supervision first and the entity last, because the entity takes over
// the finished lists in its constructor. Checkpoints are added to the caller's map along the way
// and stay there even if a later key makes this throw.
std::unique_ptr<supervision::Supervision_entity> build_supervision_entity(const nlohmann::json& entity,
                                                                          Checkpoint_map& checkpoints)
{
    phm_logger().log(LogLevel::kInfo, application_builder_file, __LINE__, "Creating Supervision_entity ",
                     compact(entity));
    std::vector<std::unique_ptr<supervision::Alive_supervision_interface>> alive;
    std::vector<std::unique_ptr<supervision::Deadline_supervision_interface>> deadline;
    std::vector<std::unique_ptr<supervision::Logical_supervision_interface>> logical;
    // Each of the three supervision lists is optional: an absent one leaves its vector empty.
    // Within an element the keys are mandatory, as at() throws on a missing one.
    if (entity.contains("Alive_supervisions")) {
        for (const auto& element : entity.at("Alive_supervisions")) {
            phm_logger().log(LogLevel::kInfo, application_builder_file, __LINE__, "Creating Alive_supervision ",
                             compact(element));
            const auto expected = json_number<std::uint32_t>(element.at("Expected_alive_indications"));
            const auto max_margin = json_number<std::uint32_t>(element.at("Max_margin"));
            const auto min_margin = json_number<std::uint32_t>(element.at("Min_margin"));
            const auto cycle = json_number<std::uint32_t>(element.at("Supervision_cycle"));
            const auto checkpoint_id = json_number<std::uint16_t>(element.at("Checkpoint_id"));
            // The maximum margin goes before the minimum. Both are std::uint32_t, as are the two
            // values around them, so the compiler would not notice a swap.
            alive.push_back(std::make_unique<supervision::Alive_supervision>(
                expected, max_margin, min_margin, cycle, get_or_create_checkpoint(checkpoint_id, checkpoints)));
        }
    }
    if (entity.contains("Deadline_supervisions")) {
        for (const auto& element : entity.at("Deadline_supervisions")) {
            phm_logger().log(LogLevel::kInfo, application_builder_file, __LINE__, "Creating Deadline_supervision ",
                             compact(element));
            // These four numbers are read before any checkpoint is looked up, so an element with a
            // bad number adds nothing to the map.
            const auto start_id = json_number<std::uint16_t>(element.at("Start_checkpoint_id"));
            const auto stop_id = json_number<std::uint16_t>(element.at("Stop_checkpoint_id"));
            const auto maximum = json_number<std::uint64_t>(element.at("Deadline_max"));
            const auto minimum = json_number<std::uint64_t>(element.at("Deadline_min"));
            auto start = get_or_create_checkpoint(start_id, checkpoints);
            auto stop = get_or_create_checkpoint(stop_id, checkpoints);
            // Start goes before stop, and maximum before minimum. Each pair has a single type, so
            // a swap would compile. Equal start and stop ids are not refused here; both pointers
            // then refer to one Checkpoint.
            deadline.push_back(std::make_unique<supervision::Deadline_supervision>(start, stop, maximum, minimum));
        }
    }
    if (entity.contains("Logical_supervisions")) {
        for (const auto& element : entity.at("Logical_supervisions")) {
            phm_logger().log(LogLevel::kInfo, application_builder_file, __LINE__, "Creating Logical_supervision ",
                             compact(element));
            // The sets hold bare ids and collapse duplicates: [1, 1, 2] becomes {1, 2}. The
            // look-up beside each insert has its result dropped on purpose. It makes sure that the
            // checkpoint is in the map even if no transition names it.
            std::set<std::uint16_t> initial;
            for (const auto& id : element.at("Initial_checkpoint_ids")) {
                get_or_create_checkpoint(json_number<std::uint16_t>(id), checkpoints);
                initial.insert(json_number<std::uint16_t>(id));
            }
            std::set<std::uint16_t> final_ids;
            for (const auto& id : element.at("Final_checkpoint_ids")) {
                get_or_create_checkpoint(json_number<std::uint16_t>(id), checkpoints);
                final_ids.insert(json_number<std::uint16_t>(id));
            }
            std::vector<supervision::Transition> transitions;
            for (const auto& transition : element.at("Transitions")) {
                const auto source_id = json_number<std::uint16_t>(transition.at("Source_checkpoint_id"));
                const auto destination_id = json_number<std::uint16_t>(transition.at("Destination_checkpoint_id"));
                auto source = get_or_create_checkpoint(source_id, checkpoints);
                auto destination = get_or_create_checkpoint(destination_id, checkpoints);
                // Transition takes the destination first and the source second, the reverse of the
                // order in which they are read above. Both have the same type, so only this order
                // keeps the direction of the edge.
                transitions.emplace_back(std::move(destination), std::move(source));
            }
            // The final ids go in before the initial ones. The two sets share a type, so here too
            // the order of the arguments is all that tells them apart.
            logical.push_back(std::make_unique<supervision::Logical_supervision>(std::move(final_ids),
                                                                                 std::move(initial), transitions));
        }
    }
    const auto id = json_number<std::uint16_t>(entity.at("Supervision_entity_id"));
    auto result =
        std::make_unique<supervision::Supervision_entity>(id, std::move(alive), std::move(deadline), std::move(logical));
    // This key is optional as well. Without it the setter is not called, and the entity keeps the
    // tolerance it was constructed with.
    if (entity.contains("Failed_alive_supervision_cycle_tolerance")) {
        result->set_failed_cycle_tolerance(
            json_number<std::uint32_t>(entity.at("Failed_alive_supervision_cycle_tolerance")));
    }
    return result;
}

// Builds the parts before the whole: the entities fill the checkpoint map, the channels follow,
// and then the handler and the lists are moved into the Application. The manifest's rules are not
// touched here, as create_rules needs the finished Application.
std::unique_ptr<Application> build_application(const nlohmann::json& manifest,
                                               health_monitoring::Find_application find_application)
{
    const auto& application = manifest.at("Application");
    auto instance_id = application.at("Instance_id").get<std::string>();
    phm_logger().log(LogLevel::kInfo, application_builder_file, __LINE__, "Creating a new application '", instance_id,
                     "'.");
    // One map serves the whole application, so entities that name the same checkpoint id share the
    // object. It is local to this call, so equal ids in two manifests give separate checkpoints.
    Checkpoint_map checkpoints;
    checkpoints.max_load_factor(1.0F);
    std::vector<std::unique_ptr<supervision::Supervision_entity>> entities;
    for (const auto& entity : application.at("Supervision_entities")) {
        entities.push_back(build_supervision_entity(entity, checkpoints));
    }
    const auto tolerance = json_number<std::uint32_t>(application.at("Expired_supervision_cycle_tolerance"));
    std::vector<std::shared_ptr<health_monitoring::Health_channel>> channels;
    // The list of channels has to be present, unlike the supervision lists of an entity, but it
    // may be empty. Modes and initial mode are passed on as read, with no check here that the one
    // contains the other.
    for (const auto& channel : application.at("Health_channels")) {
        phm_logger().log(LogLevel::kInfo, application_builder_file, __LINE__, "Creating Health_channel ",
                         compact(channel));
        std::vector<std::uint32_t> modes;
        for (const auto& mode : channel.at("Modes")) {
            modes.push_back(json_number<std::uint32_t>(mode));
        }
        const auto channel_id = json_number<std::uint16_t>(channel.at("Channel_id"));
        const auto initial = json_number<std::uint32_t>(channel.at("Mode_init_value"));
        channels.push_back(std::make_shared<health_monitoring::Health_channel>(channel_id, std::move(modes), initial));
    }
    // The map may be moved away only now, after the last entity has been built, because
    // build_supervision_entity adds to it.
    auto handler = std::make_unique<health_monitoring::Checkpoint_handler>(std::move(checkpoints));
    return std::make_unique<Application>(std::move(entities), std::move(channels), std::move(handler), tolerance,
                                         std::move(instance_id), std::move(find_application));
}

// --- rules -----------------------------------------------------------------

namespace {

// These tables map the words of a manifest to enumerators. Matching is exact, including case, and
// the look-ups use at(), so an unknown word such as "restart" for "RESTART" throws
// std::out_of_range and no default is chosen.
const std::map<std::string, action::Execution_mode> execution_modes{
    {"TRIGGERED-ON-EVALUATION", action::Execution_mode::triggered_on_evaluation},
    {"TRIGGERED-ON-CHANGE", action::Execution_mode::triggered_on_change}};
const std::map<std::string, action::Action_type> action_types{
    {"Application_control", action::Action_type::application_control},
    {"Reset_platform_instance", action::Action_type::reset_platform_instance},
    {"Watchdog_reset", action::Action_type::watchdog_reset},
    {"Callback", action::Action_type::callback}};
const std::map<std::string, action::Control_type> control_types{{"TERMINATE", action::Control_type::terminate},
                                                                {"RESTART", action::Control_type::restart}};
const std::map<std::string, action::Restart_type> restart_types{{"RESET-VM", action::Restart_type::reset_vm},
                                                                {"RESET-MCU", action::Restart_type::reset_mcu},
                                                                {"RESET-ECU", action::Restart_type::reset_ecu}};
const std::map<std::string, mode_arbitration::Logical_operator> logical_operators{
    {"and", mode_arbitration::Logical_operator::and_op},
    {"nand", mode_arbitration::Logical_operator::nand_op},
    {"not", mode_arbitration::Logical_operator::not_op},
    {"or", mode_arbitration::Logical_operator::or_op},
    {"xor", mode_arbitration::Logical_operator::xor_op}};
const std::map<std::string, mode_arbitration::Condition_type> condition_types{
    {"equal", mode_arbitration::Condition_type::equal},
    {"notEqual", mode_arbitration::Condition_type::not_equal},
    {"isOk", mode_arbitration::Condition_type::is_ok},
    {"isFailed", mode_arbitration::Condition_type::is_failed},
    {"isExpired", mode_arbitration::Condition_type::is_expired},
    {"isStopped", mode_arbitration::Condition_type::is_stopped}};

} // namespace

namespace private_builder_impl {

class Evaluable_expression_shadow {
public:
    explicit Evaluable_expression_shadow(std::uint8_t type) : m_type(type) {}
    virtual std::unique_ptr<mode_arbitration::Evaluable_expression_interface> build() = 0;
    virtual ~Evaluable_expression_shadow() = default;
    std::uint8_t expression_type() const { return m_type; }

private:
    // 0 marks a logical expression and 1 a mode condition. The tree builder casts to
    // Logical_expression_shadow without a run-time check when it sees 0, so another subclass must
    // not pass 0.
    std::uint8_t m_type;
};

class Logical_expression_shadow final : public Evaluable_expression_shadow {
public:
    explicit Logical_expression_shadow(mode_arbitration::Logical_operator op) : Evaluable_expression_shadow(0), m_op(op)
    {}
    std::unique_ptr<mode_arbitration::Evaluable_expression_interface> build() override { return build_logical(); }
    // Gives the concrete type, which the tree builder needs for the root, while build() returns
    // the same object through the interface. Operands are built recursively and in the order they
    // were added, so the depth of the tree is also the depth of the calls.
    std::unique_ptr<mode_arbitration::Logical_expression> build_logical()
    {
        std::vector<std::unique_ptr<mode_arbitration::Evaluable_expression_interface>> operands;
        operands.reserve(m_operands.size());
        for (const auto& operand : m_operands) {
            operands.push_back(operand->build());
        }
        return std::make_unique<mode_arbitration::Logical_expression>(std::move(operands), m_op);
    }
    void add(std::shared_ptr<Evaluable_expression_shadow> operand) { m_operands.push_back(std::move(operand)); }

private:
    mode_arbitration::Logical_operator m_op;
    // Shared, because the reading loop still holds a node, to hang operands on it, after its
    // parent has already taken it in.
    std::vector<std::shared_ptr<Evaluable_expression_shadow>> m_operands;
};

// A leaf. Depending on the condition type it carries either a channel with a reference value, or
// an instance id with a null channel and a reference of 0.
class Mode_condition_shadow final : public Evaluable_expression_shadow {
public:
    Mode_condition_shadow(mode_arbitration::Condition_type type, std::uint32_t reference,
                          std::shared_ptr<health_monitoring::Health_channel> channel,
                          std::shared_ptr<Application> application, std::string instance_id)
        : Evaluable_expression_shadow(1),
          m_reference(reference),
          m_channel(std::move(channel)),
          m_application(std::move(application)),
          m_type(type),
          m_instance_id(std::move(instance_id))
    {}
    std::unique_ptr<mode_arbitration::Evaluable_expression_interface> build() override
    {
        return std::make_unique<mode_arbitration::Mode_condition>(m_type, m_reference, m_channel, m_application,
                                                                  m_instance_id);
    }

private:
    std::uint32_t m_reference;
    std::shared_ptr<health_monitoring::Health_channel> m_channel;
    std::shared_ptr<Application> m_application;
    mode_arbitration::Condition_type m_type;
    std::string m_instance_id;
};

} // namespace private_builder_impl

using private_builder_impl::Evaluable_expression_shadow;
using private_builder_impl::Logical_expression_shadow;
using private_builder_impl::Mode_condition_shadow;

// Reads the operator only. The operands are added by the tree builder, so the node that comes back
// is still empty.
std::shared_ptr<Logical_expression_shadow> create_logical_expression(const nlohmann::json& expression)
{
    phm_logger().log(LogLevel::kDebug, rule_builder_file, __LINE__, "Creating logical expression from ",
                     compact(expression));
    return std::make_shared<Logical_expression_shadow>(
        logical_operators.at(expression.at("Logical_operator").get<std::string>()));
}

std::shared_ptr<Mode_condition_shadow> create_mode_condition(const nlohmann::json& expression,
                                                             const std::shared_ptr<Application>& application)
{
    phm_logger().log(LogLevel::kDebug, rule_builder_file, __LINE__, "Creating mode condition from ",
                     compact(expression));
    const auto type = condition_types.at(expression.at("Condition_type").get<std::string>());
    // The two comparisons need a channel and a value to compare with, the other four types the id
    // of an application instance. Keys of the other group are not looked at: an "isOk" condition
    // without "Health_channel_id" is complete.
    if (type == mode_arbitration::Condition_type::equal || type == mode_arbitration::Condition_type::not_equal) {
        const auto channel_id = json_number<std::uint16_t>(expression.at("Health_channel_id"));
        const auto reference = json_number<std::uint32_t>(expression.at("Reference_value"));
        // The channel is resolved now, through the application given, and the instance id stays
        // empty. This is why the channels have to exist before the rules are created.
        return std::make_shared<Mode_condition_shadow>(type, reference, application->get_health_channel(channel_id),
                                                       application, std::string{});
    }
    return std::make_shared<Mode_condition_shadow>(type, 0, nullptr, application,
                                                   expression.at("Instance_id").get<std::string>());
}

// Chooses the kind of node from "Expression_type". Operands below the root come through here,
// whereas the root is read as a logical expression without a look at that key.
std::shared_ptr<Evaluable_expression_shadow> create_evaluable_expression(const nlohmann::json& expression,
                                                                         const std::shared_ptr<Application>& application)
{
    phm_logger().log(LogLevel::kDebug, rule_builder_file, __LINE__, "Creating evaluable expression from ",
                     compact(expression));
    const auto type = expression.at("Expression_type").get<std::string>();
    if (type == "Logical_expression") {
        return create_logical_expression(expression);
    }
    if (type == "Mode_condition") {
        return create_mode_condition(expression, application);
    }
    throw std::invalid_argument("Invalid logical expression type in manifest: " + type);
}

// Walks the operands depth first with one frame for each open list. For "and" over [A, "or" over
// [B], C], the root's frame adds A, then adds "or" and pushes its list; B is added there, the
// frame is popped, and the root's frame moves on to C. Operands thus keep the order of the
// manifest. Only at the end is the shadow tree turned into the real one.
std::unique_ptr<mode_arbitration::Logical_expression> create_logical_expression_tree(
    const nlohmann::json& rule, const std::shared_ptr<Application>& application)
{
    phm_logger().log(LogLevel::kDebug, rule_builder_file, __LINE__, "Creating logical expression tree from ",
                     compact(rule));
    const auto& root_json = rule.at("Evaluable_expression");
    auto root = create_logical_expression(root_json);
    struct Frame {
        // Both iterators point into the rule's JSON, which must stay unchanged until the loop
        // ends. The position stays on an operand while that operand's own list is being read.
        nlohmann::json::const_iterator position;
        nlohmann::json::const_iterator end;
        // Null when the list belongs to a mode condition, which cannot take operands.
        std::shared_ptr<Logical_expression_shadow> parent;
    };
    // The reading keeps a stack of its own; building, evaluating and freeing
    // the tree recurse on its depth, which is therefore bounded here, before
    // an operand deeper than the bound is read.
    std::stack<Frame> frames;
    // The root has to have this key. Further down it is optional, and a logical expression without
    // it simply gets no operands.
    const auto& root_operands = root_json.at("Sub_expressions");
    frames.push({root_operands.cbegin(), root_operands.cend(), root});
    while (!frames.empty()) {
        Frame& top = frames.top();
        if (top.position == top.end) {
            // `top` dangles after this pop, so the parent's frame is fetched anew. Its position
            // still stands on the operand whose list has just ended; without the step, that
            // operand would be read again for ever.
            frames.pop();
            if (!frames.empty()) {
                ++frames.top().position;
            }
            continue;
        }
        // The root is the first level, the operands of a frame one below it.
        if (frames.size() + 1 > max_rule_depth) {
            throw std::invalid_argument("Error when parsing rule from manifest: expressions nested deeper than " +
                                        std::to_string(max_rule_depth) + " levels");
        }
        const nlohmann::json& operand_json = *top.position;
        auto operand = create_evaluable_expression(operand_json, application);
        // Tested for each operand and not when the frame is pushed, so a mode condition with an
        // empty "Sub_expressions" list is accepted and only one with an entry is refused.
        if (!top.parent) {
            throw std::invalid_argument(
                "Error when parsing rule from manifest: cannot add sub-expressions to mode conditions");
        }
        top.parent->add(operand);
        if (operand_json.contains("Sub_expressions")) {
            const auto& children = operand_json.at("Sub_expressions");
            // The cast depends on the type tag alone. The position of the current frame is
            // deliberately not advanced on this path, since that happens when the pushed frame is
            // popped.
            frames.push({children.cbegin(), children.cend(),
                         operand->expression_type() == 0 ? std::static_pointer_cast<Logical_expression_shadow>(operand)
                                                         : nullptr});
            continue;
        }
        ++top.position;
    }
    return root->build_logical();
}

// Maps one action of a list to its class. "Type" and "Order" are needed for each kind, and the
// rest depends on the type. The control is handed on as a plain pointer, so it remains the
// caller's to own.
std::unique_ptr<action::Action_item> create_action_item(Action_control_interface& control,
                                                        const std::string& instance_id, const nlohmann::json& action)
{
    phm_logger().log(LogLevel::kDebug, rule_builder_file, __LINE__, "Creating action item from ", compact(action));
    const auto type = action_types.at(action.at("Type").get<std::string>());
    const auto order = json_number<std::uint32_t>(action.at("Order"));
    switch (type) {
    case action::Action_type::reset_platform_instance:
        return std::make_unique<action::Restart_platform_instance>(
            &control, restart_types.at(action.at("Restart_type").get<std::string>()), order);
    case action::Action_type::application_control:
        // The instance id is that of the application whose manifest holds the rule, so this action
        // takes its target from there and not from a key of its own.
        return std::make_unique<action::Application_control>(
            &control, instance_id, control_types.at(action.at("Control_type").get<std::string>()), order);
    case action::Action_type::callback:
        return std::make_unique<action::Callback_function>(&control, action.at("Callback_function").get<std::string>(),
                                                           order);
    case action::Action_type::watchdog_reset:
        // Leaves the switch for the return at the end, so that the function returns an item on
        // each path and the switch needs no default.
        break;
    }
    return std::make_unique<action::Watchdog_reset>(&control, order);
}

// The flag picks the key, and both lists have the same layout. The items keep the order of the
// manifest; their "Order" values are passed on but not used for sorting here.
std::unique_ptr<action::Action_list> create_action_list(Action_control_interface& control,
                                                        const std::string& instance_id, const nlohmann::json& rule,
                                                        bool true_list)
{
    const auto& list = rule.at(true_list ? "True_action_list" : "False_action_list");
    phm_logger().log(LogLevel::kDebug, rule_builder_file, __LINE__, "Creating ", true_list ? "true" : "false",
                     " action list from ", compact(list));
    const auto mode = execution_modes.at(list.at("Execution").get<std::string>());
    std::vector<std::unique_ptr<action::Action_item>> actions;
    for (const auto& action : list.at("Actions")) {
        actions.push_back(create_action_item(control, instance_id, action));
    }
    return std::make_unique<action::Action_list>(mode, std::move(actions));
}

// Creates the rules in manifest order. One faulty rule makes the whole call throw, so the caller
// gets either the full set or none.
std::vector<std::unique_ptr<mode_arbitration::Rule>> create_rules(const nlohmann::json& manifest,
                                                                  const std::shared_ptr<Application>& application,
                                                                  Action_control_interface& control,
                                                                  std::uint8_t initial_previous_result)
{
    const auto& rules = manifest.at("Application").at("Rules");
    const auto instance_id = manifest.at("Application").at("Instance_id").get<std::string>();
    std::vector<std::unique_ptr<mode_arbitration::Rule>> result;
    for (const auto& rule : rules) {
        auto tree = create_logical_expression_tree(rule, application);
        std::shared_ptr<action::Action_list> false_list = create_action_list(control, instance_id, rule, false);
        std::shared_ptr<action::Action_list> true_list = create_action_list(control, instance_id, rule, true);
        // The false list goes before the true list. They have the same type, so a swap would
        // compile and invert what the rule does. Each rule starts from the same
        // initial_previous_result.
        result.push_back(std::make_unique<mode_arbitration::Rule>(std::move(tree), std::move(false_list),
                                                                  std::move(true_list), initial_previous_result));
    }
    return result;
}

} // namespace builder
} // namespace ara::phm
