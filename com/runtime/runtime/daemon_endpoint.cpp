#include "daemon_endpoint.h"

#include <cstdlib>

namespace oz::com::runtime {

std::string daemon_endpoint_text_from_environment()
{
    // Set to anything, the empty text included, selects an abstract name.
    const bool abstract_socket = std::getenv("NX_ARACOM_ABSTRACT_UDS") != nullptr;
    const char* path = std::getenv("NX_ARASVCBROKERD");
    std::string text(abstract_socket ? "auds://" : "uds://");
    text.append(path != nullptr ? path : default_daemon_socket_path);
    return text;
}

std::string singleton_endpoint_text(const std::string& text)
{
    if (!text.empty()) {
        return text;
    }
    return std::string("uds://") + default_daemon_socket_path;
}

std::string endpoint_text_for_socket_path(const std::string& path, bool abstract_socket)
{
    std::string text = abstract_socket ? "auds://" : "uds://";
    text += path.empty() ? std::string(default_daemon_socket_path) : path;
    return text;
}

} // namespace oz::com::runtime
