#include "config.h"

#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

#include "log.h"

namespace platwatch {
namespace {

Observable_maker& observable_maker()
{
    static Observable_maker maker;
    return maker;
}

const std::map<std::string, ObservableType>& observable_types()
{
    static const std::map<std::string, ObservableType> table{{"COM", ObservableType::COM},
                                                             {"UCM", ObservableType::UCM},
                                                             {"DM", ObservableType::DM},
                                                             {"PM", ObservableType::PM}};
    return table;
}

const std::map<std::string, ReactionType>& reaction_types()
{
    static const std::map<std::string, ReactionType> table{{"LOG_ONLY", ReactionType::LOG_ONLY},
                                                           {"0", ReactionType::LOG_ONLY},
                                                           {"RESTART_PROCESS", ReactionType::RESTART_PROCESS},
                                                           {"1", ReactionType::RESTART_PROCESS},
                                                           {"RESET_ECU", ReactionType::RESET_ECU},
                                                           {"2", ReactionType::RESET_ECU}};
    return table;
}

std::uint32_t as_u32(std::int64_t value, const char* key)
{
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        throw JsonException(std::string("Value of \"") + key + "\" out of range: " + std::to_string(value));
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

void set_observable_maker(Observable_maker maker) { observable_maker() = std::move(maker); }

ObservableReactionMap TimeDrivenConfigParser::parse_mapping(ObservableListener& listener)
{
    ObservableReactionMap map;
    if (!m_root->has_key("ObservableReactionMapping")) {
        return map;
    }
    std::shared_ptr<IJsonArray> pairs;
    try {
        pairs = m_root->get_array("ObservableReactionMapping");
    } catch (const std::exception& error) {
        log_error() << "ObservableReactionMapping ignored: " << error.what();
        return map;
    }
    for (std::size_t i = 0; i < pairs->size(); ++i) {
        const auto index = static_cast<std::uint64_t>(i);
        try {
            const auto pair = pairs->get_object(i);
            if (!pair->has_key("observable") || !pair->has_key("reactions")) {
                log_warn() << "observable-reaction-pair[" << index
                           << "] is missing the observable or reaction-part in the config";
                continue;
            }
            auto observable = create_observable(listener, *pair->get_object("observable"));
            if (!observable) {
                log_warn() << "Couldn't create a timedriven-observable for observable-reaction-pair[" << index << "]";
                continue;
            }
            auto reaction = create_reactions(*pair->get_array("reactions"));
            log_warn() << "observabletype with no known default-configuration in observable-reaction-pair[" << index
                       << "] found, this might lead to a problem in the future when the type is not defined in the "
                          "config";
            if (observable && reaction) {
                map.emplace(std::move(observable), std::move(reaction));
            }
        } catch (const std::exception& error) {
            log_error() << "parsing of observable-reaction-pair[" << index << "] threw an exception: \"" << error.what()
                        << "\"";
        }
    }
    return map;
}

std::shared_ptr<Observable> TimeDrivenConfigParser::create_observable(ObservableListener& listener,
                                                                      const IJsonObject& observable)
{
    if (!observable.has_key("type") || !observable.has_key("interval") || !observable.has_key("retry")) {
        return nullptr;
    }
    const auto service = observable.get_string("service");
    const auto type_text = observable.get_string("type");
    const auto type = observable_types().find(type_text);
    if (type == observable_types().end()) {
        throw JsonException("Couldn't convert \"" + type_text + "\" to an ObservableType.");
    }
    // The name reaches systemctl as a unit name: nothing else may pass.
    if (!is_valid_unit_name(service)) {
        throw JsonException("Invalid unit name \"" + service + "\"");
    }
    const auto interval = as_u32(observable.get_int("interval"), "interval");
    const auto retry = as_u32(observable.get_int("retry"), "retry");
    if (!observable_maker()) {
        return nullptr;
    }
    return observable_maker()(listener, static_cast<std::uint8_t>(type->second), interval, retry, service,
                              m_system_call);
}

std::shared_ptr<Reaction> TimeDrivenConfigParser::create_reactions(const IJsonArray& reactions)
{
    auto logging = std::make_shared<LoggingReaction>();
    if (reactions.size() == 0) {
        return logging;
    }
    std::vector<std::shared_ptr<Reaction>> list{logging};
    for (std::size_t i = 0; i < reactions.size(); ++i) {
        const auto element = reactions.get_object(i);
        if (!element->has_key("type")) {
            throw std::runtime_error("Unknown reactionType!");
        }
        const auto text = element->get_string("type");
        const auto type = reaction_types().find(text);
        if (type == reaction_types().end()) {
            throw std::runtime_error("Couldn't convert \"" + text + "\" to a ReactionType.");
        }
        if (type->second != ReactionType::LOG_ONLY) {
            if (auto reaction =
                    create_reaction(static_cast<std::uint8_t>(type->second), m_system_call, m_reset_program_path)) {
                list.push_back(std::move(reaction));
            }
        }
    }
    return std::make_shared<CombinedReaction>(std::move(list));
}

std::shared_ptr<TimeDrivenConfigHandler> TimeDrivenConfigHandler::from_file(const std::string& path,
                                                                            const std::string& reset_program_path,
                                                                            std::shared_ptr<SystemCallAPI> system_call)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("Couldn't read file " + path);
    }
    return from_stream(file, reset_program_path, std::move(system_call));
}

std::shared_ptr<TimeDrivenConfigHandler>
TimeDrivenConfigHandler::from_stream(std::istream& input, const std::string& reset_program_path,
                                     std::shared_ptr<SystemCallAPI> system_call)
{
    auto root = make_json_parser()->parse(input);
    return std::make_shared<TimeDrivenConfigHandler>(
        std::make_shared<TimeDrivenConfigParser>(std::move(root), reset_program_path, std::move(system_call)));
}

ObservableReactionMap TimeDrivenConfigHandler::create_observable_reaction_map(ObservableListener& listener)
{
    return m_parser->parse_mapping(listener);
}

} // namespace platwatch
