#include "oz/dm/foundation/shutdown/shutdown_dl.h"

#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation::shutdown {

Shutdown_dl::Shutdown_dl(const std::string& path) : library(path) {}

Create_shutdown_handler Shutdown_dl::create_shutdown_handler()
{
    OZ_DM_LOG_INFO("Shutdown_dl::create_shutdown_handler: Load create function");
    return reinterpret_cast<Create_shutdown_handler>(library.symbol("create"));
}

Destroy_shutdown_handler Shutdown_dl::destroy_shutdown_handler()
{
    OZ_DM_LOG_INFO("Shutdown_dl::destroy_shutdown_handler: Load destroy function");
    return reinterpret_cast<Destroy_shutdown_handler>(library.symbol("destroy"));
}

} // namespace oz::dm::foundation::shutdown
