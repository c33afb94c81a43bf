#include "oz/com/log/context.h"

namespace oz::com::log {

const std::string& Context::runtime()
{
    static const std::string id{"CMRT"};
    return id;
}

const std::string& Context::cpp()
{
    static const std::string id{"CMCP"};
    return id;
}

const std::string& Context::api()
{
    static const std::string id{"CMAC"};
    return id;
}

const std::string& Context::daemon()
{
    static const std::string id{"CMDM"};
    return id;
}

} // namespace oz::com::log
