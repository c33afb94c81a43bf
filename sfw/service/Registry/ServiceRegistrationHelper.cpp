#include "sfw/service/Registry/ServiceRegistrationHelper.h"

#include "ServiceLog.h"
#include "sfw/service/Registry/ServiceRegistry.h"

#include <Poco/Exception.h>

#include <exception>
#include <memory>

namespace Wexa {
namespace Service {

namespace {

std::string serviceNameForLog(const Data::ServiceBase& service)
{
    try {
        return service.getName();
    } catch (const std::exception&) {
        return "<unnamed>";
    }
}

}  // namespace

ServiceRegistrationHelper::ServiceRegistrationHelper(RegistryEndpoint endpoint) : m_endpoint(std::move(endpoint)) {}

bool ServiceRegistrationHelper::registerService(Data::ServiceBase& service)
{
    std::unique_ptr<MicroServiceInfo> registered;
    try {
        MicroServiceInfo info(service);
        if (ServiceRegistryAbstraction::registerService(info, m_endpoint)) {
            registered = std::make_unique<MicroServiceInfo>(std::move(info));
            service.updateServiceId(registered->getId());
            m_microServiceInfoList.push_back(std::move(*registered));
            return true;
        }
    } catch (const Poco::Exception& e) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "registerService: caught exception: " + e.displayText() + " failed.");
    } catch (const std::exception& e) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR,
                        std::string("registerService: caught exception: ") + e.what() + " failed.");
    }
    // A registration the service object could not adopt is withdrawn again;
    // one the registry keeps is listed, so that unregisterServices retries it.
    if (registered && !ServiceRegistryAbstraction::unregisterService(*registered, m_endpoint)) {
        m_microServiceInfoList.push_back(std::move(*registered));
    }
    SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Registration of service " + serviceNameForLog(service) + " failed.");
    return false;
}

void ServiceRegistrationHelper::remember(MicroServiceInfo registered)
{
    m_microServiceInfoList.push_back(std::move(registered));
}

void ServiceRegistrationHelper::unregisterService(const std::string& name, Poco::UInt16 port)
{
    for (auto it = m_microServiceInfoList.begin(); it != m_microServiceInfoList.end(); ++it) {
        if (it->getName() == name && it->getPort() == static_cast<uint32_t>(port)) {
            if (ServiceRegistryAbstraction::unregisterService(*it, m_endpoint)) {
                m_microServiceInfoList.erase(it);
            }
            return;
        }
    }
}

void ServiceRegistrationHelper::unregisterServices()
{
    for (auto it = m_microServiceInfoList.begin(); it != m_microServiceInfoList.end();) {
        if (ServiceRegistryAbstraction::unregisterService(*it, m_endpoint)) {
            it = m_microServiceInfoList.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace Service
}  // namespace Wexa
