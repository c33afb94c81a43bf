#include "oz/com/log/context.h"

namespace oz::com::log {

// Each id is made on first use and never destroyed: a logger made on another
// thread while exit() runs still reads it.

const std::string& Context::runtime()
{
    static const std::string* const id = new std::string("CMRT");
    return *id;
}

const std::string& Context::cpp()
{
    static const std::string* const id = new std::string("CMCP");
    return *id;
}

const std::string& Context::api()
{
    static const std::string* const id = new std::string("CMAC");
    return *id;
}

const std::string& Context::daemon()
{
    static const std::string* const id = new std::string("CMDM");
    return *id;
}

} // namespace oz::com::log
