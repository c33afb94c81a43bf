#include <mutex>

#include "ara/com/logger.h"
#include "oz/com/cpp_binding/logger.h"
#include "oz/com/log/context.h"

// The two process-wide loggers. Each is made on the first call, retried on the
// next call if making it threw, and never destroyed: pool threads and the
// application's threads still log through it while exit() runs.

namespace oz::com::cpp_binding {

namespace {

class Cpp_logger : public oz::com::log::Generic_logger {
public:
    Cpp_logger() : Generic_logger(oz::com::log::Context::cpp(), "") {}
};

std::mutex g_creation_mutex;

Cpp_logger make_logger()
{
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    return Cpp_logger{};
}

} // namespace

oz::com::log::Generic_logger& logger()
{
    static Cpp_logger* const instance = new Cpp_logger(make_logger());
    return *instance;
}

} // namespace oz::com::cpp_binding

namespace ara::com {

namespace {

class Static_api_logger : public oz::com::log::Generic_logger {
public:
    Static_api_logger() : Generic_logger(oz::com::log::Context::api(), "") {}
};

std::mutex g_creation_mutex;

Static_api_logger make_logger()
{
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    return Static_api_logger{};
}

} // namespace

oz::com::log::Generic_logger& logger()
{
    static Static_api_logger* const instance = new Static_api_logger(make_logger());
    return *instance;
}

} // namespace ara::com
