#pragma once

#include <string>

namespace oz::com::service::plugin {

// Whether a plug-in may be loaded from `path`: an absolute path (so the
// loader's search path plays no part) to a regular file owned by root or by
// this process's user and writable by nobody else. Empty when it may; else
// why not.
std::string untrusted_library_reason(const std::string& path);

} // namespace oz::com::service::plugin
