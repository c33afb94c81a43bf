/*
 * Defines the questions, answer codes and interface through which a process asks what it may do.
 * The Allowed calls and GetSecurityLevel fold failures into false or a level, the Permitted calls
 * and QuerySecurityLevel report them as codes, and the Granted calls and FetchSecurityLevel return
 * a kept answer at once or else use the callback. Overloads taking a callback queue their work for
 * one worker thread, which delivers answers one at a time in queue order; the others block the
 * calling thread while they ask.
 */
#pragma once

// The capability query client: asks the capability cache whether an action
// or a service offering is allowed, which security level a service has and
// which capabilities match a pattern. Answers of the first three kinds are
// kept in a result cache until the connection is lost or ReloadManifests
// runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capquery_api.h"

namespace capability_query_if {

enum SecurityLevel : std::int8_t { INCONCLUSIVE = -1, NONE = 0, AUTHENTIC = 1, CONFIDENTIAL = 2, WILDCARD = 8 };

// Results of QuerySecurityLevel and FetchSecurityLevel besides the levels.
inline constexpr std::int8_t LEVEL_INVALID_PARAMETER = -3;
// Also stands for a failed dialog and for a level byte of 0xFF. A queued QuerySecurityLevel hands
// it to ServiceSecurityLevel, so a callback can see -2, which the enum does not list.
inline constexpr std::int8_t LEVEL_CONNECTION_ERROR = -2;
// Lies between CONFIDENTIAL (2) and WILDCARD (8), so test for it before comparing by size: 3 >=
// CONFIDENTIAL holds although no level is known yet.
inline constexpr std::int8_t LEVEL_PENDING = 3;

// ALLOWED is 0, so a result used as a condition reads inverted. A dialog that times out gives
// NOT_ALLOWED, not CONNECTION_ERROR.
enum ECapabilityQueryResult : std::uint8_t {
    ALLOWED = 0,
    NOT_ALLOWED = 1,
    CONNECTION_ERROR = 2,
    INVALID_PARAMETER = 3,
    PENDING = 4,
};

// REQUEST_NOT_CONNECTED is also the answer when the queue is full by count or by bytes; no
// callback follows then.
enum ERequestStatus : std::int32_t { REQUEST_QUEUED = 0, REQUEST_NOT_CONNECTED = 1, REQUEST_INVALID_PARAMETER = 2 };

enum ECapabilityQueryStatus : std::int32_t {
    WRONG_QUERY = -1,
    OK = 0,
    NO_MATCHING_CAPABILITIES = 1,
    TOO_MANY_RESULTS = 2,
};

// A text of more than 255 bytes does not fit a message: with a 256-character domain nothing is
// sent and the answer is NOT_ALLOWED.
struct QueryAction {
    std::string domain;
    std::string protocol;
    std::string service;
    std::string resource;
    std::string action;
};

// The port is part of the question, so answers for ports 30501 and 1 are kept separately.
struct QueryService {
    std::string domain;
    std::string protocol;
    std::string service;
    std::uint16_t port = 0;
};

struct ClientCapability {
    std::string domain;
    std::string protocol;
    std::string service;
    std::string resource;
    std::string action;
};

struct ServerCapability {
    std::string domain;
    std::string protocol;
    std::string service;
    std::uint16_t port = 0;
    SecurityLevel securityLevel = INCONCLUSIVE;
};

class IResponseCallback {
public:
    virtual ~IResponseCallback() = default;
    // May query the client again, but a slow body delays every answer queued behind it.
    virtual void IsAllowed(bool allowed) = 0;
    virtual void ServiceSecurityLevel(SecurityLevel level) = 0;
};

class CAPQUERY_API CapabilityQueryIf {
public:
    virtual ~CapabilityQueryIf() = default;
    // A call refused because the queue is full still calls back with false, on the calling thread
    // if the queue has no room even for that.
    virtual void IsActionAllowed(std::shared_ptr<const QueryAction> action, IResponseCallback* callback) = 0;
    virtual bool IsActionAllowed(const QueryAction& action) = 0;
    virtual void IsServiceOfferingAllowed(std::shared_ptr<const QueryService> service,
                                          IResponseCallback* callback) = 0;
    virtual bool IsServiceOfferingAllowed(const QueryService& service) = 0;
    virtual void GetSecurityLevel(std::shared_ptr<const QueryService> service, IResponseCallback* callback) = 0;
    virtual SecurityLevel GetSecurityLevel(const QueryService& service) = 0;
    // Appends to out: one element already there plus two found gives three. A failed dialog
    // returns -1, the same number as WRONG_QUERY, and leaves out as it was; -2 means no
    // connection.
    virtual int GetClientCapabilities(ClientCapability pattern, std::vector<ClientCapability>& out) = 0;
    virtual int GetServerCapabilities(ServerCapability pattern, std::vector<ServerCapability>& out) = 0;
    virtual ERequestStatus IsActionPermitted(std::shared_ptr<const QueryAction> action,
                                             IResponseCallback* callback) = 0;
    virtual ECapabilityQueryResult IsActionPermitted(const QueryAction& action) = 0;
    virtual ERequestStatus IsServiceOfferingPermitted(std::shared_ptr<const QueryService> service,
                                                      IResponseCallback* callback) = 0;
    virtual ECapabilityQueryResult IsServiceOfferingPermitted(const QueryService& service) = 0;
    virtual std::int8_t QuerySecurityLevel(const QueryService& service) = 0;
    virtual ERequestStatus QuerySecurityLevel(std::shared_ptr<const QueryService> service,
                                              IResponseCallback* callback) = 0;
    // Only PENDING promises a callback; with any other result the callback stays unused.
    virtual ECapabilityQueryResult IsActionGranted(std::shared_ptr<const QueryAction> action,
                                                   IResponseCallback* callback) = 0;
    virtual ECapabilityQueryResult IsServiceOfferingGranted(std::shared_ptr<const QueryService> service,
                                                            IResponseCallback* callback) = 0;
    // A kept WILDCARD is returned as INCONCLUSIVE, while a freshly asked one reaches the callback
    // as WILDCARD.
    virtual std::int8_t FetchSecurityLevel(std::shared_ptr<const QueryService> service,
                                           IResponseCallback* callback) = 0;
    // Asks the capability cache to read its manifests again, so that a
    // revoked capability no longer holds; every answer kept by this client
    // is dropped whatever the outcome. False when the cache did not confirm.
    virtual bool ReloadManifests() = 0;
};

// Reads its settings, starts its worker and makes one connection attempt.
class CAPQUERY_API CapabilityQuery final : public CapabilityQueryIf {
public:
    CapabilityQuery();
    // Lets the worker finish the item in hand, callback included, and drops the queued ones
    // without calling back. Callback objects must live until this returns. Run from inside a
    // callback, it does not wait for the worker, which would be waiting for itself.
    ~CapabilityQuery() override;

    void IsActionAllowed(std::shared_ptr<const QueryAction> action, IResponseCallback* callback) override;
    bool IsActionAllowed(const QueryAction& action) override;
    void IsServiceOfferingAllowed(std::shared_ptr<const QueryService> service, IResponseCallback* callback) override;
    bool IsServiceOfferingAllowed(const QueryService& service) override;
    void GetSecurityLevel(std::shared_ptr<const QueryService> service, IResponseCallback* callback) override;
    SecurityLevel GetSecurityLevel(const QueryService& service) override;
    int GetClientCapabilities(ClientCapability pattern, std::vector<ClientCapability>& out) override;
    int GetServerCapabilities(ServerCapability pattern, std::vector<ServerCapability>& out) override;
    ERequestStatus IsActionPermitted(std::shared_ptr<const QueryAction> action, IResponseCallback* callback) override;
    ECapabilityQueryResult IsActionPermitted(const QueryAction& action) override;
    ERequestStatus IsServiceOfferingPermitted(std::shared_ptr<const QueryService> service,
                                              IResponseCallback* callback) override;
    ECapabilityQueryResult IsServiceOfferingPermitted(const QueryService& service) override;
    std::int8_t QuerySecurityLevel(const QueryService& service) override;
    ERequestStatus QuerySecurityLevel(std::shared_ptr<const QueryService> service,
                                      IResponseCallback* callback) override;
    ECapabilityQueryResult IsActionGranted(std::shared_ptr<const QueryAction> action,
                                           IResponseCallback* callback) override;
    ECapabilityQueryResult IsServiceOfferingGranted(std::shared_ptr<const QueryService> service,
                                                    IResponseCallback* callback) override;
    std::int8_t FetchSecurityLevel(std::shared_ptr<const QueryService> service, IResponseCallback* callback) override;
    bool ReloadManifests() override;

private:
    // Sole owner, held through the interface so that users of this header need no implementation
    // type.
    std::unique_ptr<CapabilityQueryIf> mCapabilityQueryImpl;
};

} // namespace capability_query_if
