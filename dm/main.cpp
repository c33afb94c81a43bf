#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "oz/com/reachability/daemon_reachability.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/foundation/logging.h"
#include "oz/dm/foundation/runtime/runtime.h"
#include "components/diagmand_components.h"

namespace {

const char* const default_configuration = "/etc/yrd_dm/yrd_dm.json";
constexpr std::uint8_t handler_id = 0;

} // namespace

int main(int argc, char** argv)
{
    // Said to a user at a shell before anything starts; the only argument is
    // the configuration file.
    if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::printf("Usage: diagmand [CONFIGURATION_FILE]\n  default configuration: %s\n", default_configuration);
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "diagmand: unexpected argument '%s'\nUsage: diagmand [CONFIGURATION_FILE]\n",
                     argv[argc - 1]);
        return 64;
    }
    oz::dm::foundation::init_logging();
    OZ_DM_LOG_INFO(std::string("Starting diagnostic manager v.") + DIAGMAND_VERSION + " - commit:" + DIAGMAND_REVISION);
    const std::string configuration_path = argc > 1 ? argv[1] : default_configuration;

    // The communication daemon's socket: NX_ARASVCBROKERD (an abstract name
    // when NX_ARACOM_ABSTRACT_UDS is set) where the platform moved it, else the
    // runtime's default. The runtime ends the process when its registry cannot
    // be reached; a user who started the daemon by hand learns why instead.
    const auto endpoint = oz::com::reachability::registry_endpoint_from_environment();
    if (const auto reason = oz::com::reachability::registry_unreachable(endpoint); !reason.empty()) {
        OZ_DM_LOG_FATAL(reason);
        OZ_DM_LOG_FATAL("Could not instantiate ara::com::Runtime! Exception thrown!");
        std::fprintf(stderr, "diagmand: %s\n", reason.c_str());
        return -1;
    }
    std::unique_ptr<oz::com::runtime::Component_singleton> communication;
    try {
        communication = std::make_unique<oz::com::runtime::Component_singleton>(false, endpoint);
    } catch (...) {
        OZ_DM_LOG_FATAL("Could not instantiate ara::com::Runtime! Exception thrown!");
        return -1;
    }
    std::unique_ptr<oz::dm::foundation::runtime::Runtime> runtime;
    try {
        runtime = std::make_unique<oz::dm::foundation::runtime::Runtime>(oz::dm::create_components(handler_id));
        runtime->init(configuration_path);
        runtime->run();
        runtime.reset();
        OZ_DM_LOG_INFO("DM terminates ... bye bye");
        communication.reset();
        return 0;
    } catch (const std::exception& error) {
        runtime.reset();
        communication.reset();
        OZ_DM_LOG_FATAL("Exception occurred!");
        // A bad configuration file is the usual cause: the user started us
        // by hand and needs the reason, not only the fact.
        std::fprintf(stderr, "diagmand: %s: %s\n", configuration_path.c_str(), error.what());
        return -1;
    } catch (...) {
        runtime.reset();
        communication.reset();
        OZ_DM_LOG_FATAL("Exception occurred!");
        return -1;
    }
}
