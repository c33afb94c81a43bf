#pragma once

// The registration source of a wexa::ServerService: its name and a copy of
// its object in which "uri" is the server's absolute Uri with the service's
// path (so a registry can reach it from outside) and "port" is the port the
// server gave it at its start.

#include <memory>
#include <string>

#include "registration/registration_source.h"

namespace wexa {
class ServerService;
}

namespace wexa::detail {

class ServiceRegistrationSource final : public RegistrationSource {
public:
    explicit ServiceRegistrationSource(const std::shared_ptr<ServerService>& service);

    std::string GetRegistrationName() const override;
    ara::rest::Pointer<ara::rest::ogm::Object> MakeRegistrationPayload() const override;

private:
    std::weak_ptr<ServerService> m_service;
    // Kept for the log lines written after the service is gone.
    std::string m_name;
};

} // namespace wexa::detail
