#pragma once

// The daemon's single entry for requests to stop or to change power state.
// SIGINT, SIGTERM and SIGABRT each ask for (terminate, both); an optional
// shutdown-handler library named in the configuration may ask for anything.
// Both end in the callback given to the constructor.
//
// Signals are not acted on inside the signal handler: the callback takes
// locks and logs, which could deadlock on the interrupted thread. The handler
// only writes the signal number into a pipe; a signal thread of this object
// reads it and calls the callback. For SIGABRT, after which abort() ends the
// process, the handler waits (bounded) until the request has been carried
// out.

#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "oz/dm/foundation/shutdown/shutdown_dl.h"
#include "oz/dm/foundation/shutdown/shutdown_handler.h"
#include "oz/dm/foundation/shutdown/shutdown_types.h"

namespace oz::dm::foundation::shutdown {

class Shutdown {
public:
    explicit Shutdown(Shutdown_callback callback);
    // Destroys the handler through the library, closes the library, then
    // stops the signal thread; later signals find no target.
    ~Shutdown();
    Shutdown(const Shutdown&) = delete;
    Shutdown& operator=(const Shutdown&) = delete;

    // Loads the library of "shutdown"."extension" in the "common" section,
    // if one is named. Loading failures are logged, not thrown; an
    // "extension" that is not a string raises the JSON library's type error.
    void set_config(const nlohmann::json& common);

private:
    void on_signal(int number);
    void relay_signals();

    Shutdown_callback callback;
    std::unique_ptr<Shutdown_dl> library;
    std::unique_ptr<Shutdown_handler, Destroy_shutdown_handler> handler{nullptr, nullptr};
    int signal_pipe[2] = {-1, -1};
    int done_pipe[2] = {-1, -1};
    std::thread signal_thread;
};

} // namespace oz::dm::foundation::shutdown
