/*
 * Declares the interface, an implementation that holds the capability client, and a wrapper that
 * owns such an implementation. Both classes can stand behind the interface; they differ in who
 * chooses the client.
 */
#pragma once

// Service discovery's question to the capability cache: may this peer find
// or offer this service over this protocol? One synchronous capability query
// per question, mapped to a decision code.

#include <cstdint>
#include <memory>
#include <string>

#include "capability_query.h"

namespace policy_decision_point_if {

// Separates a refusal from a question that could not be asked or answered, a difference Check
// folds away.
enum EPolicyDecisionResult : std::uint8_t {
    POLICY_PERMIT = 0,
    POLICY_DENY = 1,
    POLICY_CONNECTION_ERROR = 2,
    POLICY_INVALID_PARAMETER = 3,
};

class CAPQUERY_API PolicyDecisionPointIf {
public:
    virtual ~PolicyDecisionPointIf() = default;
    // True unless the query is permitted.
    virtual bool Check(const std::string& domain, const std::string& identity, const std::string& protocol,
                       const std::string& service, const std::string& operation) = 0;
    // Exactly one of domain and identity must be non-empty. An identity has the form
    // "[peer]:8080"; a domain carries no port, so the query then uses port 0.
    virtual EPolicyDecisionResult CheckPolicy(const std::string& domain, const std::string& identity,
                                              const std::string& protocol, const std::string& service,
                                              const std::string& operation) = 0;
};

class CAPQUERY_API PolicyDecisionPointImpl final : public PolicyDecisionPointIf {
public:
    // Creates a capability client of its own, so constructing several of these makes several
    // clients.
    PolicyDecisionPointImpl();
    // On a client of the caller's, for a caller that already holds one.
    explicit PolicyDecisionPointImpl(std::shared_ptr<capability_query_if::CapabilityQueryIf> query);

    bool Check(const std::string& domain, const std::string& identity, const std::string& protocol,
               const std::string& service, const std::string& operation) override;
    EPolicyDecisionResult CheckPolicy(const std::string& domain, const std::string& identity,
                                      const std::string& protocol, const std::string& service,
                                      const std::string& operation) override;

    static EPolicyDecisionResult ConvertPolicyDecisionResult(capability_query_if::ECapabilityQueryResult result);
    // All four parameters are both input and output.
    static void FormatParameters(std::string& service, std::string& operation, std::string& protocol,
                                 std::string& domain);

private:
    // Shared with the caller when it was passed in, so the client lives at least as long as this
    // object.
    std::shared_ptr<capability_query_if::CapabilityQueryIf> mCapabilityQuery;
};

// Has no constructor that takes a client: code that wants to supply one uses
// PolicyDecisionPointImpl directly.
class CAPQUERY_API PolicyDecisionPoint final : public PolicyDecisionPointIf {
public:
    PolicyDecisionPoint();
    bool Check(const std::string& domain, const std::string& identity, const std::string& protocol,
               const std::string& service, const std::string& operation) override;
    EPolicyDecisionResult CheckPolicy(const std::string& domain, const std::string& identity,
                                      const std::string& protocol, const std::string& service,
                                      const std::string& operation) override;

private:
    std::shared_ptr<PolicyDecisionPointImpl> mPolicyDecisionPointImpl;
};

} // namespace policy_decision_point_if
