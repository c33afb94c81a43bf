#pragma once

#include <string>

namespace oz::com {

// One shared library opened with the dynamic loader. Never throws for loader
// errors: the handle stays null and `error` holds the loader's message.
class Dll_proxy {
public:
    explicit Dll_proxy(const std::string& path);
    ~Dll_proxy();

    Dll_proxy(const Dll_proxy&) = delete;
    Dll_proxy& operator=(const Dll_proxy&) = delete;

    // Null when the symbol is absent; call parse_error() afterwards to learn
    // whether the loader complained.
    void* get_function_address(const std::string& symbol);
    // Stores the loader's pending error text in `error`; true if there was one.
    bool parse_error();

    void* handle;
    std::string error;
};

} // namespace oz::com
