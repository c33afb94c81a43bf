#include "oz/com/dll_proxy.h"

#include <dlfcn.h>

namespace oz::com {

Dll_proxy::Dll_proxy(const std::string& path) : handle(::dlopen(path.c_str(), RTLD_NOW)) { parse_error(); }

Dll_proxy::~Dll_proxy()
{
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}

void* Dll_proxy::get_function_address(const std::string& symbol)
{
    ::dlerror();
    // A null handle means RTLD_DEFAULT to dlsym, which would hand out a
    // symbol of whatever else the process has loaded.
    if (handle == nullptr) {
        return nullptr;
    }
    return ::dlsym(handle, symbol.c_str());
}

bool Dll_proxy::parse_error()
{
    const char* message = ::dlerror();
    if (message != nullptr) {
        error = message;
        return true;
    }
    if (handle == nullptr) {
        // Still the library that did not open: keep its message.
        return true;
    }
    error.clear();
    return false;
}

} // namespace oz::com
