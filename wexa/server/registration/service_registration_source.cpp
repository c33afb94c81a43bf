#include "registration/service_registration_source.h"

#include <stdexcept>

#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uri.h"
#include "wexa/server.h"
#include "wexa/server_service.h"

namespace wexa::detail {

ServiceRegistrationSource::ServiceRegistrationSource(const std::shared_ptr<ServerService>& service)
    : m_service(service), m_name(service ? service->GetName() : std::string())
{
}

std::string ServiceRegistrationSource::GetRegistrationName() const
{
    if (const auto service = m_service.lock()) {
        return service->GetName();
    }
    return m_name;
}

ara::rest::Pointer<ara::rest::ogm::Object> ServiceRegistrationSource::MakeRegistrationPayload() const
{
    const auto service = m_service.lock();
    const auto server = service ? service->GetServer() : nullptr;
    if (!server) {
        throw std::domain_error("Service is detached");
    }
    auto* allocator = ara::rest::GetDefaultAllocator();
    const auto uri = ara::rest::Uri::Builder(server->GetAbsoluteUri(), allocator).Path(service->GetUri().GetPath()).ToUri();
    auto payload = service->ToOGM();
    if (!payload) {
        payload = ara::rest::MakePointer<ara::rest::ogm::Object>(allocator, allocator);
    }
    auto text = ara::rest::MakePointer<ara::rest::ogm::String>(allocator, uri.ToString(false));
    const auto found = payload->Find("uri");
    if (found != payload->end()) {
        (*found)->SetValue(std::move(text));
    } else {
        payload->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(allocator, "uri", std::move(text)));
    }
    return payload;
}

} // namespace wexa::detail
