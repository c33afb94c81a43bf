#include "kvs_backend/kvs_database.h"

#include "ara/log/logstream.h"

namespace kvs_backend {

const std::map<Kvs_database::status, std::string>& Kvs_database::get_status_map()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::map<status, std::string>& texts = *new const std::map<status, std::string>{
        {status::Success, "Success"},
        {status::NotFound, "NotFound"},
        {status::ChecksumError, "ChecksumError"},
        {status::GeneralError, "GeneralError"},
        {status::WriteLimitExceeded, "WriteLimitExceeded"},
    };
    return texts;
}

ara::log::LogStream& operator<<(ara::log::LogStream& out, Kvs_database::status value)
{
    const auto& texts = Kvs_database::get_status_map();
    auto const found = texts.find(value);
    return out << (found != texts.end() ? found->second : std::string());
}

} // namespace kvs_backend
