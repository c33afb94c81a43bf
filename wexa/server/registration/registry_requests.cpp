#include "registration/registry_requests.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "wexa/util/log_level.h"

namespace wexa::detail {

namespace {

// The id is the last segment of the Location's path; anything that is not
// the text of a non-null Uuid is no id (and the registration is tried again
// later rather than given up).
std::optional<ara::rest::Uuid> IdOfLocation(const std::string& location)
{
    try {
        const auto uri = ara::rest::Uri::Builder(location, ara::rest::GetDefaultAllocator()).ToUri();
        const auto& segments = uri.GetPath().GetSegments();
        if (segments.empty()) {
            return std::nullopt;
        }
        ara::rest::Uuid id;
        if (!id.Parse(segments.back().Text()) || id.IsNull()) {
            return std::nullopt;
        }
        return id;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

ara::rest::Uri RegistryTarget(const ara::rest::Uri& registry, const std::string& path)
{
    return ara::rest::Uri::Builder(registry, ara::rest::GetDefaultAllocator()).Path(path).ToUri();
}

std::optional<ara::rest::Uuid> RegisterAt(ara::rest::Client& client, const ara::rest::Uri& registry,
                                          const std::string& name, ara::rest::Pointer<ara::rest::ogm::Object> payload,
                                          ara::log::Logger& logger)
{
    if (util::LogLevel::IsDebugEnabled(logger)) {
        logger.LogDebug() << "Registering Service (" << name << ") to Service Registry:" << registry.ToString(false);
    }
    try {
        const ara::rest::Request request(ara::rest::RequestMethod::kPut, RegistryTarget(registry, name),
                                         std::move(payload));
        const auto reply = client.Send(request).get();
        const auto& header = reply->GetHeader();
        if (header.GetStatus() != 201) {
            logger.LogWarn() << "Could not register service (" << name
                             << ") registry responded with code:" << header.GetStatus();
            return std::nullopt;
        }
        if (!header.HasField("Location")) {
            logger.LogWarn() << "No Location header in registration reply message";
            return std::nullopt;
        }
        const auto id = IdOfLocation(header.GetField("Location"));
        if (!id) {
            logger.LogWarn() << "Cannot find service id from registration reply message";
            return std::nullopt;
        }
        if (util::LogLevel::IsInfoEnabled(logger)) {
            logger.LogInfo() << "Service (" << name << ") has been successfully registered to Service Registry:"
                             << registry.ToString(false) << "with UUID:" << id->ToString();
        }
        return id;
    } catch (const std::exception& error) {
        logger.LogWarn() << "Service (" << name << ") registration failed, details:" << error.what();
        return std::nullopt;
    }
}

std::uint16_t PingAt(ara::rest::Client& client, const ara::rest::Uri& registry, const std::string& name)
{
    const ara::rest::Request request(ara::rest::RequestMethod::kHead, RegistryTarget(registry, name));
    return client.Send(request).get()->GetHeader().GetStatus();
}

bool DeregisterAt(ara::rest::Client& client, const ara::rest::Uri& registry, const ara::rest::Uuid& id,
                  const std::string& name, ara::log::Logger& logger)
{
    const ara::rest::Request request(ara::rest::RequestMethod::kDelete, RegistryTarget(registry, id.ToString()));
    const auto status = client.Send(request).get()->GetHeader().GetStatus();
    if (status == 200) {
        return true;
    }
    if (util::LogLevel::IsInfoEnabled(logger)) {
        logger.LogInfo() << "Failed to deregister service (" << name << ") from Service Registry:"
                         << registry.ToString(false) << ", registry responded with code:" << status;
    }
    return false;
}

} // namespace wexa::detail
