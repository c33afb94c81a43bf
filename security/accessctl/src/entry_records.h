#pragma once

// From the caller's records to the plug-in's objects, and from a decision
// back to the caller's flag.

#include <memory>

#include "identifiers.h"
#include "oz/com/service/iam/check_policy.h"

namespace nx::iam {

// Reduces a decision to the caller's flag: 1 only for allowed.
class Callback {
public:
    explicit Callback(Decision_function function);
    void operator()(unsigned int request_id, Decision decision) const;

private:
    Decision_function m_function;
};

// Throw std::invalid_argument / std::runtime_error with the texts the
// loaders' logs are searched for.
std::unique_ptr<identifier::Identifier> to_identifier(const Check_policy_identity& record);
std::unique_ptr<service::Service> to_service(const Check_policy_service& record);

} // namespace nx::iam
