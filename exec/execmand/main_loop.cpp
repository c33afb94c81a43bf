#include "main_loop.h"

#include <iostream>
#include <system_error>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"
#include "em_logger.h"
#include "oz/plk/startup/startup.h"
#include "state_manager.h"

namespace ara::exec {

void state_management_main_loop(const std::function<bool()>& stop, int argc, const char* const* argv,
                                std::unique_ptr<State_manager_interface>& manager)
{
    const auto path = construct_full_filename("/etc/adaptive/ara_EM/", "machine-manifest.json", "MANIFEST_DIR");
    EM_LOG(info, "Using machine manifest '" + path + "'");
    if (!manager) {
        manager = std::make_unique<State_manager>();
    }
    manager->parse_arguments(argc, argv);
    manager->read_machine_manifest(path);
    manager->read_applications();
    manager->log_registered_applications();
    manager->log_state_info();
    manager->setup_sigchld_handler();
    manager->setup_signal_handlers();
    manager->setup_sockets();
    oz::plk::startup::report_ready();
    EM_LOG(debug, "Listening for incoming connections...");

    for (;;) {
        if (stop() || manager->stop_requested()) {
            return;
        }
        while (auto* instance = manager->get_next_application_to_stop()) {
            manager->stop_application(*instance);
        }
        while (auto* instance = manager->get_next_application_to_start()) {
            manager->start_application(*instance);
        }
        // Ends by the nearest deadline (at most 5 s), or at once for a stop
        // signal or an ended child: each writes a record to the self-pipe.
        const int timeout = manager->get_poll_timeout();
        if (manager->wait_for_events(timeout) > 0) {
            const auto handled = manager->handle_events();
            EM_LOG(debug, "Handled " + std::to_string(handled) + " events.");
        }
        if (const auto t = manager->check_timeouts(); t > 0) {
            EM_LOG(debug, std::to_string(t) + " Timeouts.");
        }
        if (const auto s = manager->send_process_state_notifications(); s > 0) {
            EM_LOG(debug, "Sent " + std::to_string(s) + " process state notifications.");
        }
        manager->update_function_group_states();
        if (const auto f = manager->send_function_group_state_notifications(); f > 0) {
            EM_LOG(debug, "Sent " + std::to_string(f) + " function group state notifications.");
        }
    }
}

namespace {

void fatal(const std::string& text)
{
    EM_LOG(error, text);
    std::cerr << "execmand: " << text << std::endl;
}

} // namespace

int state_management_main(int argc, const char* const* argv)
{
    std::uint8_t level = 4;
    if (const char* value = std::getenv("EM_LOG_LEVEL")) {
        try {
            level = static_cast<std::uint8_t>(std::stoi(value));
        } catch (const std::exception& e) {
            std::cerr << "execmand: EM_LOG_LEVEL is not a number: '" << value << "'" << std::endl;
            return 1;
        }
    }
    try {
        install_logger(create_logger(level, "EXEC", "EM", "State management daemon"));
        EM_LOG(info, "EM State management daemon starting.");
        std::unique_ptr<State_manager_interface> manager = std::make_unique<State_manager>();
        state_management_main_loop([] { return false; }, argc, argv, manager);
        manager.reset();
        EM_LOG(info, "State management daemon exiting.");
        return 0;
    } catch (const Execution_manager_config_error& e) {
        fatal(std::string("EM main loop: caught Configuration error: ") + e.what());
    } catch (const std::system_error& e) {
        fatal(std::string("EM main loop: caught std::system_error: ") + e.what() +
              "(code: " + e.code().category().name() + ":" + std::to_string(e.code().value()) + ")");
    } catch (const std::exception& e) {
        fatal(std::string("EM main loop: caught std::exception: ") + e.what());
    } catch (...) {
        fatal("EM main loop: unexpected exception");
    }
    // Not 0: whoever started execmand must see that it did not run.
    return 1;
}

} // namespace ara::exec
