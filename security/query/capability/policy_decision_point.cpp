/*
 * Answers one service-discovery question with at most one synchronous capability query and maps
 * its result to a decision code. CheckPolicy does the work: it settles which peer is meant,
 * normalises copies of the texts, then chooses between the service offering query and the action
 * query by the operation. Check reduces that decision to a bool, and PolicyDecisionPoint forwards
 * both calls to an implementation it creates itself. Input is checked before anything is asked, so
 * a malformed peer gets its answer without a query.
 */
#include "policy_decision_point.h"

#include <cctype>
#include <charconv>

#include "qlt_logging.h"

namespace policy_decision_point_if {

using capability_query_if::ECapabilityQueryResult;
using qlt_logging::QLTLogging;

namespace {

constexpr const char* library_version = "1.0.0";

void strip_hex_prefix(std::string& text)
{
    if (text.starts_with("0x")) {
        text.erase(0, 2);
    }
}

void lower(std::string& text)
{
    for (char& c : text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, and a plain char may be negative.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

} // namespace

PolicyDecisionPointImpl::PolicyDecisionPointImpl()
{
    QLTLogging::LogInfo(std::string("Capability-query-if version: ") + library_version);
    mCapabilityQuery = std::make_shared<capability_query_if::CapabilityQuery>();
}

// CheckPolicy uses the pointer without a test, so the caller must pass a non-null one.
PolicyDecisionPointImpl::PolicyDecisionPointImpl(std::shared_ptr<capability_query_if::CapabilityQueryIf> query)
    : mCapabilityQuery(std::move(query))
{
}

EPolicyDecisionResult PolicyDecisionPointImpl::ConvertPolicyDecisionResult(ECapabilityQueryResult result)
{
    switch (result) {
    case capability_query_if::ALLOWED:
        return POLICY_PERMIT;
    case capability_query_if::CONNECTION_ERROR:
        return POLICY_CONNECTION_ERROR;
    case capability_query_if::INVALID_PARAMETER:
        return POLICY_INVALID_PARAMETER;
    // All remaining results count as a denial, so a new result code cannot become a permit by
    // omission.
    default:
        return POLICY_DENY;
    }
}

// Edits its arguments in place, which is why CheckPolicy hands it copies. Service "0x12AB" becomes
// "12ab"; protocol and domain are only lowered.
void PolicyDecisionPointImpl::FormatParameters(std::string& service, std::string& operation, std::string& protocol,
                                               std::string& domain)
{
    strip_hex_prefix(service);
    strip_hex_prefix(operation);
    lower(service);
    lower(operation);
    lower(protocol);
    lower(domain);
}

bool PolicyDecisionPointImpl::Check(const std::string& domain, const std::string& identity,
                                    const std::string& protocol, const std::string& service,
                                    const std::string& operation)
{
    return CheckPolicy(domain, identity, protocol, service, operation) != POLICY_PERMIT;
}

EPolicyDecisionResult PolicyDecisionPointImpl::CheckPolicy(const std::string& domain, const std::string& identity,
                                                           const std::string& protocol, const std::string& service,
                                                           const std::string& operation)
{
    QLTLogging::LogVerbose("New Policy Decision Point query");
    std::string working_service = service;
    std::string working_operation = operation;
    std::string working_protocol = protocol;
    std::string working_domain;
    std::uint16_t port = 0;
    // Equal emptiness means both or neither are set. Past this check an empty domain implies a
    // non-empty identity, which front() below relies on.
    if (domain.empty() == identity.empty()) {
        QLTLogging::LogError("Error: No domain or identity found or both are set");
        return POLICY_INVALID_PARAMETER;
    }
    if (!domain.empty()) {
        working_domain = domain;
    } else {
        // "[address]:port": anything else is no identity, and a query about
        // an empty domain would be a question about nobody in particular.
        const auto separator = identity.find("]:");
        if (separator == std::string::npos || identity.front() != '[') {
            QLTLogging::LogError("Error: could not parse port from domain parameter");
            return POLICY_INVALID_PARAMETER;
        }
        // For "[peer]:8080" the separator is at 5: the domain is the 4 characters from 1, "peer",
        // and the port text starts at 7.
        working_domain = identity.substr(1, separator - 1);
        const std::string port_text = identity.substr(separator + 2);
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The whole text must be a number: "" fails to parse, "80x" stops before its end, and
        // "70000" parses but exceeds the 16-bit range that the cast below needs.
        if (error != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) {
            QLTLogging::LogError("Error: could not parse port from domain parameter");
            return POLICY_INVALID_PARAMETER;
        }
        port = static_cast<std::uint16_t>(value);
    }
    FormatParameters(working_service, working_operation, working_protocol, working_domain);
    // Permitted without a query, but only after the peer checks above; lowering came first, so
    // "RECV_FIND" matches too.
    if (working_operation == "recv_find") {
        return POLICY_PERMIT;
    }
    if (working_operation == "send_offer" || working_operation == "recv_offer") {
        // Only send_offer passes the parsed port on; recv_offer asks with port 0, as does a peer
        // given by domain.
        capability_query_if::QueryService query{working_domain, working_protocol, working_service,
                                                working_operation == "send_offer" ? port : std::uint16_t{0}};
        return ConvertPolicyDecisionResult(mCapabilityQuery->IsServiceOfferingPermitted(query));
    }
    // send_find is asked as action "all"; other operations go through as the action itself, with
    // an empty resource.
    capability_query_if::QueryAction query{working_domain, working_protocol, working_service, "",
                                           working_operation == "send_find" ? "all" : working_operation};
    return ConvertPolicyDecisionResult(mCapabilityQuery->IsActionPermitted(query));
}

PolicyDecisionPoint::PolicyDecisionPoint() : mPolicyDecisionPointImpl(std::make_shared<PolicyDecisionPointImpl>()) {}

bool PolicyDecisionPoint::Check(const std::string& domain, const std::string& identity, const std::string& protocol,
                                const std::string& service, const std::string& operation)
{
    return mPolicyDecisionPointImpl->Check(domain, identity, protocol, service, operation);
}

EPolicyDecisionResult PolicyDecisionPoint::CheckPolicy(const std::string& domain, const std::string& identity,
                                                       const std::string& protocol, const std::string& service,
                                                       const std::string& operation)
{
    return mPolicyDecisionPointImpl->CheckPolicy(domain, identity, protocol, service, operation);
}

} // namespace policy_decision_point_if
