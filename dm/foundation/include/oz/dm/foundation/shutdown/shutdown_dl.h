#pragma once

#include <string>

#include "oz/dm/foundation/loadable_library.h"
#include "oz/dm/foundation/shutdown/shutdown_handler.h"

namespace oz::dm::foundation::shutdown {

// One opened shutdown-handler library and its two entry points.
class Shutdown_dl {
public:
    // Throws std::invalid_argument when the file cannot or may not be loaded.
    explicit Shutdown_dl(const std::string& path);

    // Throw std::invalid_argument when the symbol is missing.
    Create_shutdown_handler create_shutdown_handler();
    Destroy_shutdown_handler destroy_shutdown_handler();

private:
    Loadable_library library;
};

} // namespace oz::dm::foundation::shutdown
