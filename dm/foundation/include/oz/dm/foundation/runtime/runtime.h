#pragma once

// The composition root of diagmand. States: built -> initialised -> running
// -> terminated -> destroyed. All termination, retention and resume requests
// are carried out here, one at a time under `mutex`, which is held for the
// whole request. A Runtime is destroyed only after a termination has stopped
// every component (run returns only after one; init's failure path runs one).
//
// A request from another thread (a signal, the shutdown library) that
// arrives while init starts the components waits until init has finished,
// then runs: a termination then stops every component, and none is left
// with running threads when the Runtime goes. init itself does not hold
// `mutex`, so a library that asks from within its own start-up does not
// deadlock.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "oz/dm/foundation/persistency/key_value_storage_impl.h"
#include "oz/dm/foundation/persistency/persistency.h"
#include "oz/dm/foundation/runtime/components.h"
#include "oz/dm/foundation/shutdown/shutdown.h"

namespace oz::dm::foundation::runtime {

class Runtime {
public:
    explicit Runtime(Components components);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Reads the configuration and starts the components in order. On any
    // failure it terminates the components and rethrows.
    void init(const std::string& configuration_path);
    // Blocks until a termination has been carried out.
    void run();
    shutdown::Shutdown_return_type shutdown(shutdown::Shutdown_type type, shutdown::Shutdown_component component);

private:
    void configure(const std::string& configuration_path);
    void end_of_initialisation();
    void terminate_components();

    std::unique_ptr<Dcm_component_if> dcm;
    std::unique_ptr<Dem_component_if> dem;
    std::unique_ptr<Component_if> doip;
    persistency::Key_value_storage_impl kvs;
    persistency::Persistency persistency;
    bool terminated = false;
    bool initialising = false;
    std::thread::id init_thread;
    std::mutex mutex;
    std::condition_variable run_condition;
    shutdown::Shutdown shutdown_handling;
};

} // namespace oz::dm::foundation::runtime
