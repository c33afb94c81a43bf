#pragma once

// What the registrar needs of a published service: the name under which
// registries know it (the path of the PUT and of the keep-alive HEAD) and
// the object it registers (its fields with "uri" absolute and the port it
// is served on). The registrar holds a source for as long as the service
// stays registered, so a source refers to its service weakly.

#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"

namespace wexa::detail {

class RegistrationSource {
public:
    virtual ~RegistrationSource() = default;
    virtual std::string GetRegistrationName() const = 0;
    // std::domain_error "Service is detached" once the service is gone or
    // no longer below a routed server.
    virtual ara::rest::Pointer<ara::rest::ogm::Object> MakeRegistrationPayload() const = 0;
};

} // namespace wexa::detail
