#pragma once

// The capability query engine: the result cache, the dialogs on the one
// connection to the capability cache, and the worker that answers the
// asynchronous forms through their callbacks, in queue order.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "call_turn.h"
#include "capability_query.h"
#include "protocol.h"
#include "qlt_logging.h"
#include "stream_socket.h"
#include "thread_handler.h"

namespace capability_query_if {

// Answers of the capability cache, newest first, bounded over all kinds
// together; emptied when the connection is lost.
//
// Each emptying starts a new generation. A dialog takes the generation
// before it asks and stores its answer with it: an answer asked before an
// emptying (the connection it came on was lost meanwhile, or the manifests
// were reloaded) is dropped instead of outliving the emptying that was
// meant to remove it.
class CapabilityQueryCache {
public:
    enum QueryType : std::uint8_t { ACTION_QUERY = 0, SERVICE_QUERY = 1, SECURITY_LEVEL_QUERY = 2 };
    // Stores whatever the generation.
    static constexpr std::uint64_t ANY_GENERATION = UINT64_MAX;

    explicit CapabilityQueryCache(int maxSize) : mMaxSize(maxSize) {}
    ~CapabilityQueryCache() { ClearCache(); }

    bool GetActionPermittedResult(const QueryAction& query, bool& allowed);
    bool GetServicePermittedResult(const QueryService& query, bool& allowed);
    bool GetSecurityLevelResult(const QueryService& query, SecurityLevel& level);
    std::uint64_t Generation();
    void StoreActionPermittedResult(const QueryAction& query, bool allowed, std::uint64_t askedIn = ANY_GENERATION);
    void StoreServicePermittedResult(const QueryService& query, bool allowed, std::uint64_t askedIn = ANY_GENERATION);
    void StoreSecurityLevelResult(const QueryService& query, SecurityLevel level,
                                  std::uint64_t askedIn = ANY_GENERATION);
    void ClearCache();

    static bool IsEqual(const QueryAction& a, const QueryAction& b);
    static bool IsEqual(const QueryService& a, const QueryService& b);

private:
    void RemoveOldestCacheEntry();
    // With mMutex held: an answer asked in an earlier generation.
    bool Outdated(std::uint64_t askedIn) const;

    int mMaxSize;
    std::mutex mMutex;
    std::uint64_t mGeneration = 0;
    std::deque<std::pair<QueryAction, bool>> mActionResults;
    std::deque<std::pair<QueryService, bool>> mServiceResults;
    std::deque<std::pair<QueryService, SecurityLevel>> mSecurityLevelResults;
    std::deque<QueryType> mQueryOrder;
    qlt_logging::QLTSubLogger mLogger{"CapabilityQueryCache"};
};

// The connection and its dialogs: one request and its answer at a time. A
// dialog that fails closes the connection, so that bytes of an answer that
// came too late are never read as the answer to the next request.
//
// Each caller has one deadline (CallDeadline, the read time-out from its
// call) for its waits for the turn and its work: the check of the
// connection and the dialog of one query share it, and so a caller queued
// behind slow dialogs returns within one read time-out however many are
// ahead. A caller whose turn did not come in time starts no work and
// answers as a dialog that timed out; it leaves the connection as it is.
class HandleRequest {
public:
    explicit HandleRequest(std::shared_ptr<const CapabilityQueryProtocolIf> protocol);
    virtual ~HandleRequest();

    void Connect(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector);
    // The deadline of a caller that starts now; none without a read
    // time-out.
    mbrt_socket::Deadline CallDeadline() const { return mbrt_socket::DeadlineIn(mReadTimeoutMs); }
    // False also when the turn did not come by `deadline`.
    bool VerifySocketConnection(const mbrt_socket::Deadline& deadline);
    void SocketClosed() { mConnected = false; }
    // Closes the connection and joins its monitor, so that no report of a
    // closed connection arrives afterwards.
    void Shutdown();

    // Empty when the dialog failed.
    std::optional<bool> IsActionAllowed(const QueryAction& query, const mbrt_socket::Deadline& deadline) const;
    std::optional<bool> IsServiceOfferingAllowed(const QueryService& query,
                                                 const mbrt_socket::Deadline& deadline) const;
    // LEVEL_CONNECTION_ERROR when the dialog failed.
    std::int8_t GetSecurityLevel(const QueryService& query, const mbrt_socket::Deadline& deadline) const;
    int GetClientCapabilities(const ClientCapability& pattern, std::vector<ClientCapability>& out,
                              const mbrt_socket::Deadline& deadline) const;
    int GetServerCapabilities(const ServerCapability& pattern, std::vector<ServerCapability>& out,
                              const mbrt_socket::Deadline& deadline) const;
    bool ReloadManifests(const mbrt_socket::Deadline& deadline) const;

private:
    // The turn, held unless `deadline` passed first (logged then).
    std::unique_lock<nx::security::Timed_turn> turn_by(const mbrt_socket::Deadline& deadline) const;
    void connect_locked(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector,
                        const mbrt_socket::Deadline& deadline);
    // Writes the request; the connection to read the answer from (by
    // `deadline`), or none.
    std::shared_ptr<mbrt_socket::StreamCommunicatorIf> send_locked(const std::vector<std::uint8_t>& request,
                                                                   const mbrt_socket::Deadline& deadline) const;
    // A verdict dialog (action, service offering, reload): empty when it
    // failed.
    std::optional<bool> verdict(const std::vector<std::uint8_t>& request, const mbrt_socket::Deadline& deadline) const;
    // A capabilities dialog, its entries read by `read`: the status, or -1
    // when it failed.
    template <typename Entry, typename Read>
    int capabilities(const std::vector<std::uint8_t>& request, std::vector<Entry>& out,
                     const mbrt_socket::Deadline& deadline, Read read) const;
    void fail_locked() const;

    std::shared_ptr<const CapabilityQueryProtocolIf> mProtocol;
    mutable std::shared_ptr<mbrt_socket::StreamCommunicatorIf> mCommunicator;
    std::shared_ptr<mbrt_socket::StreamClientConnectorIf> mConnector;
    // The connector's read time-out, read by callers before they take the
    // turn.
    std::atomic<int> mReadTimeoutMs{-1};
    std::thread mMonitorThread;
    std::atomic<bool> mConnected{false};
    // Serialises connecting and dialogs; each holder keeps it at most until
    // its own deadline.
    mutable nx::security::Timed_turn mTurn;
};

struct QueryRequestItem {
    std::uint8_t type = 0; // 0 action, 1 service offering, 2 security level
    QueryAction action;
    QueryService service;
    IResponseCallback* callback = nullptr;
    bool answered = false;
    bool allowed = false;
    SecurityLevel securityLevel = INCONCLUSIVE;
};

// The engine. Its queue of callback requests is bounded in items and in
// bytes (their texts included); a callback form past the bound is answered
// as when the capability cache cannot be reached. The allowed family's
// refusal itself goes through the queue, or, when not even that has room,
// comes at once on the calling thread.
//
// It may be destroyed from inside one of its own callbacks: the worker is
// then the destroying thread; it touches nothing of the engine once that
// callback returns and ends by itself.
class CapabilityQueryImpl final : public CapabilityQueryIf {
public:
    static constexpr std::size_t MAX_QUEUED_REQUESTS = 1024;
    static constexpr std::size_t MAX_QUEUED_BYTES = 1024 * 1024;

    CapabilityQueryImpl(std::shared_ptr<const CapabilityQueryProtocolIf> protocol, int cacheSize);
    ~CapabilityQueryImpl() override;

    void Connect(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector);
    void SocketClosed();
    // Asks the capability cache to read its manifests again; the answers
    // kept here may no longer hold, so they go in any case.
    bool ReloadManifests() override;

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

private:
    // False when the queue is full.
    bool Enqueue(QueryRequestItem item);
    // The allowed family's answer to a call that was not queued.
    void AnswerRefused(std::uint8_t type, IResponseCallback* callback);
    void ProcessRequests();
    void Process(QueryRequestItem& item);
    bool AskAction(const QueryAction& query, const mbrt_socket::Deadline& deadline);
    bool AskService(const QueryService& query, const mbrt_socket::Deadline& deadline);
    SecurityLevel AskLevel(const QueryService& query, const mbrt_socket::Deadline& deadline);

    std::shared_ptr<HandleRequest> mHandleRequest;
    std::shared_ptr<CapabilityQueryCache> mCache;
    std::atomic<bool> mRunning{true};
    thread_handler::ThreadHandler mThreadHandler;
    std::mutex mQueueMutex;
    std::deque<QueryRequestItem> mRequestQueue;
    std::size_t mQueuedBytes = 0; // of mRequestQueue, guarded by mQueueMutex
    std::condition_variable mQueueCondition;
};

} // namespace capability_query_if
