#pragma once

#include <string>

namespace oz::com::log {

// The log context ids of the communication runtime.
struct Context {
    static const std::string& runtime(); // "CMRT": the process runtime root
    static const std::string& cpp(); // "CMCP": the binding logger
    static const std::string& api(); // "CMAC": the ara::com API logger
    static const std::string& daemon(); // "CMDM": the communication daemon
};

} // namespace oz::com::log
