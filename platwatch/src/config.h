#pragma once

// The monitor's configuration: which services are watched, how often, how
// many failed judgements are tolerated and what happens on a death. Invalid
// pairs are logged and skipped; the rest still takes effect.

#include <istream>
#include <memory>
#include <string>

#include "json_access.h"
#include "reaction_handler.h"
#include "system_call.h"

namespace platwatch {

enum class ObservableType : std::uint8_t { COM = 0, UCM = 1, DM = 2, PM = 3 };

class ConfigParserBase {
public:
    ConfigParserBase(std::shared_ptr<IJsonObject> root, std::string reset_program_path,
                     std::shared_ptr<SystemCallAPI> system_call)
        : m_root(std::move(root)), m_reset_program_path(std::move(reset_program_path)),
          m_system_call(std::move(system_call))
    {}
    virtual ObservableReactionMap parse_mapping(ObservableListener& listener) = 0;

protected:
    ~ConfigParserBase() = default;
    std::shared_ptr<IJsonObject> m_root;
    std::string m_reset_program_path;
    std::shared_ptr<SystemCallAPI> m_system_call;
};

class TimeDrivenConfigParser final : public ConfigParserBase {
public:
    using ConfigParserBase::ConfigParserBase;
    ObservableReactionMap parse_mapping(ObservableListener& listener) override;

private:
    std::shared_ptr<Observable> create_observable(ObservableListener& listener, const IJsonObject& observable);
    std::shared_ptr<Reaction> create_reactions(const IJsonArray& reactions);
};

class TimeDrivenConfigHandler final : public ConfigHandlerBase {
public:
    // "Couldn't read file <path>" when the file does not open; the parse
    // error of the JSON layer when it is not JSON.
    static std::shared_ptr<TimeDrivenConfigHandler> from_file(const std::string& path,
                                                              const std::string& reset_program_path,
                                                              std::shared_ptr<SystemCallAPI> system_call);
    static std::shared_ptr<TimeDrivenConfigHandler>
    from_stream(std::istream& input, const std::string& reset_program_path, std::shared_ptr<SystemCallAPI> system_call);

    explicit TimeDrivenConfigHandler(std::shared_ptr<TimeDrivenConfigParser> parser) : m_parser(std::move(parser)) {}
    ObservableReactionMap create_observable_reaction_map(ObservableListener& listener) override;

private:
    std::shared_ptr<TimeDrivenConfigParser> m_parser;
};

// The concrete observable of `type`; empty above 3. Set by the program that
// links the observables (see observable_factory.h), so that the parser can
// be built and tested without the communication runtime.
using Observable_maker =
    std::function<std::shared_ptr<Observable>(ObservableListener&, std::uint8_t, std::uint32_t, std::uint32_t,
                                              const std::string&, std::shared_ptr<SystemCallAPI>)>;
void set_observable_maker(Observable_maker maker);

} // namespace platwatch
