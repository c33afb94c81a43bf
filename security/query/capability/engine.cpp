/*
 * Finds out whether an action or a service offering is allowed, and at what security level, by
 * asking a server over a socket and caching its answers. CapabilityQuery builds the parts and
 * forwards to CapabilityQueryImpl, which looks in the cache, asks through HandleRequest, or queues
 * the question for a worker thread that reports to a callback. HandleRequest owns the connection:
 * a turn lock admits one dialog at a time, and a monitor thread watches for a loss. Queries verify
 * the connection before they use the cache or the queue. Destruction deals with the worker first,
 * then the monitor, then the members both use.
 */
#include "engine.h"

#include "configuration.h"

namespace capability_query_if {

using qlt_logging::QLTLogging;

namespace {

constexpr const char* library_version = "1.0.0";

// On a worker thread: the engine it works for, until that engine is
// destroyed from inside one of its callbacks (then `gone`). Both are used
// on that thread alone: the destruction and the worker's look after the
// callback cannot meet.
struct Worker_of_thread {
    const CapabilityQueryImpl* engine = nullptr;
    bool gone = false;
};
// Thread-local instead of a member, because the worker must still be able to read it after the
// engine's memory is gone.
thread_local Worker_of_thread t_worker;

// What a queued item holds, its texts included.
std::size_t QueuedBytes(const QueryRequestItem& item)
{
    // An item must give the same number when pushed and when popped, or mQueuedBytes would drift.
    // Hence size() and not capacity(), which a move may change. With a domain of 3 characters, a
    // service of 5 and all else empty, an item counts sizeof item + 8.
    std::size_t bytes = sizeof item;
    for (const auto* text : {&item.action.domain, &item.action.protocol, &item.action.service, &item.action.resource,
                             &item.action.action, &item.service.domain, &item.service.protocol,
                             &item.service.service}) {
        bytes += text->size();
    }
    return bytes;
}

} // namespace

HandleRequest::HandleRequest(std::shared_ptr<const CapabilityQueryProtocolIf> protocol)
    : mProtocol(std::move(protocol))
{
}

HandleRequest::~HandleRequest()
{
    Shutdown();
}

void HandleRequest::Shutdown()
{
    // Without a bound: the owner shuts down once its worker has ended and
    // its callers have returned, so no dialog holds the turn any more.
    std::lock_guard lock(mTurn);
    // Disconnected before the join: the monitor would otherwise go on watching an open connection,
    // and the join would not return.
    if (mCommunicator) {
        mCommunicator->Disconnect();
    }
    if (mMonitorThread.joinable()) {
        mMonitorThread.join();
    }
}

void HandleRequest::Connect(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector)
{
    // Without a bound: the owner connects before it hands the client to
    // any caller, so no dialog holds the turn yet. The connect has its own.
    std::lock_guard lock(mTurn);
    connect_locked(std::move(connector), std::nullopt);
}

std::unique_lock<nx::security::Timed_turn> HandleRequest::turn_by(const mbrt_socket::Deadline& deadline) const
{
    // The lock comes back unowned when the deadline passes, so the caller has to test it before
    // touching the connection.
    auto turn = mbrt_socket::TurnBy(mTurn, deadline);
    if (!turn) {
        QLTLogging::LogError("Capability Cache not asked, the dialogs ahead took the time-out");
    }
    return turn;
}

// The caller holds mTurn. A null connector means reconnecting through the one kept from before; if
// none was kept, nothing is connected.
void HandleRequest::connect_locked(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector,
                                   const mbrt_socket::Deadline& deadline)
{
    if (mCommunicator) {
        // Ends the old connection's monitor.
        mCommunicator->Disconnect();
        // The monitor thread has its own reference to the old communicator, so dropping this one
        // does not destroy the object while that thread still uses it.
        mCommunicator.reset();
    }
    // Before the new connection exists: a loss that the old monitor reports
    // late must not mark the new connection lost (and empty its results).
    // The monitor ends at once: the close above wakes it.
    if (mMonitorThread.joinable()) {
        mMonitorThread.join();
    }
    mConnected = false;
    if (connector) {
        mConnector = std::move(connector);
        mReadTimeoutMs = mConnector->ReadTimeoutMs();
    }
    if (!mConnector) {
        return;
    }
    mCommunicator = mConnector->EstablishConnectionBy(deadline);
    if (!mCommunicator) {
        return;
    }
    // Set before the monitor starts: a loss it reports at once would otherwise be overwritten with
    // true, and a dead connection taken for a live one.
    mConnected = true;
    mMonitorThread = std::thread([communicator = mCommunicator] { communicator->MonitorConnection(); });
}

// Reconnects if needed, within the deadline. The turn is given back on return and taken again for
// the dialog, so true does not promise that the connection is still up by then; send_locked tests
// mCommunicator once more.
bool HandleRequest::VerifySocketConnection(const mbrt_socket::Deadline& deadline)
{
    const auto turn = turn_by(deadline);
    if (!turn) {
        QLTLogging::LogError("Unable to query Manifest Manager, connection error");
        return false;
    }
    if (!mCommunicator || !mConnected || !mCommunicator->IsOpen()) {
        QLTLogging::LogVerbose("Reconnecting to Manifest Manager");
        connect_locked(nullptr, deadline);
    }
    if (mCommunicator) {
        return true;
    }
    QLTLogging::LogError("Unable to query Manifest Manager, connection error");
    return false;
}

// The caller holds mTurn. After a broken dialog its answer could still arrive late and be read as
// the answer to the next question, so the connection is closed. The communicator object stays
// until connect_locked replaces it.
void HandleRequest::fail_locked() const
{
    if (mCommunicator) {
        mCommunicator->Disconnect();
    }
}

// The caller holds mTurn and keeps it until the answer is read, so that questions and answers stay
// paired. Null means that no answer can be expected.
std::shared_ptr<mbrt_socket::StreamCommunicatorIf> HandleRequest::send_locked(
    const std::vector<std::uint8_t>& request, const mbrt_socket::Deadline& deadline) const
{
    if (!mCommunicator) {
        QLTLogging::LogError("Failed to connect to Capability Cache");
        return nullptr;
    }
    if (request.empty()) {
        // Nothing could be built: waiting for an answer to nothing would only
        // end at the time-out.
        QLTLogging::LogError("Failed to send request to Capability Cache");
        return nullptr;
    }
    // By the caller's deadline too: a capability cache that stops reading
    // would otherwise hold this caller, and every one waiting for its turn.
    if (mCommunicator->WriteBy(request, deadline) != static_cast<ssize_t>(request.size())) {
        QLTLogging::LogError("Failed to send request to Capability Cache");
        // Part of the request may be out already; anything sent after it on this connection would
        // be taken for its remainder.
        fail_locked();
        return nullptr;
    }
    // The whole answer by the caller's deadline: a server that trickles its
    // bytes would otherwise hold this dialog, and every caller waiting for
    // its turn, for a time-out per read.
    mCommunicator->StartAnswerBy(deadline);
    return mCommunicator;
}

// Keeps "no answer" (nullopt) apart from "denied" (false), so that callers can cache the second
// and not the first. The turn is held to the end of the function and covers both sending and
// reading.
std::optional<bool> HandleRequest::verdict(const std::vector<std::uint8_t>& request,
                                           const mbrt_socket::Deadline& deadline) const
{
    const auto turn = turn_by(deadline);
    if (!turn) {
        return std::nullopt;
    }
    const auto communicator = send_locked(request, deadline);
    bool allowed = false;
    if (!communicator || mProtocol->ReadQueryResponse(*communicator, allowed) != 0) {
        fail_locked();
        return std::nullopt;
    }
    return allowed;
}

std::optional<bool> HandleRequest::IsActionAllowed(const QueryAction& query,
                                                   const mbrt_socket::Deadline& deadline) const
{
    return verdict(mProtocol->ConstructActionQueryMsg(query), deadline);
}

std::optional<bool> HandleRequest::IsServiceOfferingAllowed(const QueryService& query,
                                                            const mbrt_socket::Deadline& deadline) const
{
    return verdict(mProtocol->ConstructServiceOfferingQueryMsg(query), deadline);
}

std::int8_t HandleRequest::GetSecurityLevel(const QueryService& query, const mbrt_socket::Deadline& deadline) const
{
    const auto request = mProtocol->ConstructSecurityLevelQueryMsg(query);
    const auto turn = turn_by(deadline);
    if (!turn) {
        return LEVEL_CONNECTION_ERROR;
    }
    const auto communicator = send_locked(request, deadline);
    std::int8_t value = -1;
    if (!communicator || mProtocol->ReadQueryIntResponse(*communicator, value) != 0) {
        fail_locked();
        return LEVEL_CONNECTION_ERROR;
    }
    // -1 is the start value and also what the byte 0xFF reads as in an int8_t. There is no level
    // to convert then, so the caller gets the same code as after a failed dialog, but the
    // connection is left open.
    if (value == -1) {
        return LEVEL_CONNECTION_ERROR;
    }
    return mProtocol->ConvertSecurityLevelFromByte(static_cast<std::uint8_t>(value));
}

// The dialog shared by both capability lists; read is the protocol call that parses the entry type
// in question. Returns -1 if the turn or a readable answer could not be had in time, otherwise the
// status taken from the answer.
template <typename Entry, typename Read>
int HandleRequest::capabilities(const std::vector<std::uint8_t>& request, std::vector<Entry>& out,
                                const mbrt_socket::Deadline& deadline, Read read) const
{
    const auto turn = turn_by(deadline);
    if (!turn) {
        return -1;
    }
    const auto communicator = send_locked(request, deadline);
    ECapabilityQueryStatus status = WRONG_QUERY;
    if (!communicator || read(*communicator, status, out) != 0) {
        fail_locked();
        return -1;
    }
    return status;
}

int HandleRequest::GetClientCapabilities(const ClientCapability& pattern, std::vector<ClientCapability>& out,
                                         const mbrt_socket::Deadline& deadline) const
{
    return capabilities(mProtocol->ConstructClientCapabilitiesQueryMsg(pattern), out, deadline,
                        [this](auto& communicator, auto& status, auto& entries) {
                            return mProtocol->ReadClientCapabilitiesQueryResponse(communicator, status, entries);
                        });
}

int HandleRequest::GetServerCapabilities(const ServerCapability& pattern, std::vector<ServerCapability>& out,
                                         const mbrt_socket::Deadline& deadline) const
{
    return capabilities(mProtocol->ConstructServerCapabilitiesQueryMsg(pattern), out, deadline,
                        [this](auto& communicator, auto& status, auto& entries) {
                            return mProtocol->ReadServerCapabilitiesQueryResponse(communicator, status, entries);
                        });
}

bool HandleRequest::ReloadManifests(const mbrt_socket::Deadline& deadline) const
{
    return verdict(mProtocol->ConstructReloadManifestsMsg(), deadline).value_or(false);
}

CapabilityQueryImpl::CapabilityQueryImpl(std::shared_ptr<const CapabilityQueryProtocolIf> protocol, int cacheSize)
    : mHandleRequest(std::make_shared<HandleRequest>(std::move(protocol))),
      mCache(std::make_shared<CapabilityQueryCache>(cacheSize))
{
    QLTLogging::CreateLogger("CCIF");
    QLTLogging::LogInfo(std::string("Capability-query-if version: ") + library_version);
    // Started last, when the members that ProcessRequests uses exist. It needs no connection yet:
    // the worker sleeps until something is queued.
    mThreadHandler.StartThread([this] { ProcessRequests(); });
}

CapabilityQueryImpl::~CapabilityQueryImpl()
{
    {
        // Changed under the mutex the worker waits with: otherwise the change could fall between
        // its test of the flag and its sleep, and the wake-up would be lost.
        std::lock_guard lock(mQueueMutex);
        mRunning = false;
    }
    mQueueCondition.notify_all();
    if (t_worker.engine == this) {
        // Destroyed from inside one of its callbacks: the worker is this
        // thread. It touches nothing of the engine after that callback, and
        // the thread handler does not wait for it.
        t_worker = {nullptr, true};
    }
    mThreadHandler.Stop(); // returns once the worker has returned, or at once on the worker
    // Items still waiting are dropped, and their callbacks are not called.
    mRequestQueue.clear();
    mQueuedBytes = 0;
    // The monitor calls SocketClosed, which uses both members: it is joined first.
    mHandleRequest->Shutdown();
    mCache.reset();
    mHandleRequest.reset();
}

void CapabilityQueryImpl::Connect(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector)
{
    mHandleRequest->Connect(std::move(connector));
}

// Runs on the monitor thread, which connect_locked and Shutdown join while they hold mTurn.
// Nothing called from here may wait for that turn, or both threads would stand still. Cached
// results are dropped with the connection they came from.
void CapabilityQueryImpl::SocketClosed()
{
    if (mRunning) {
        mCache->ClearCache();
        mHandleRequest->SocketClosed();
    }
}

bool CapabilityQueryImpl::ReloadManifests()
{
    const auto deadline = mHandleRequest->CallDeadline();
    const bool reloaded =
        mHandleRequest->VerifySocketConnection(deadline) && mHandleRequest->ReloadManifests(deadline);
    // Cleared even without a confirmation, because the server may have reloaded although its
    // answer was lost. It comes after the dialog so that results fetched before the reload go too.
    mCache->ClearCache();
    return reloaded;
}

bool CapabilityQueryImpl::AskAction(const QueryAction& query, const mbrt_socket::Deadline& deadline)
{
    // Read before the question goes out and handed over with the answer, so that the cache can
    // notice a change in between. Read after the dialog, it would hide one.
    const auto generation = mCache->Generation();
    const auto answer = mHandleRequest->IsActionAllowed(query, deadline);
    // Only a real answer is stored. Without one the caller gets false, but the next call asks
    // again instead of finding a denial in the cache.
    if (answer) {
        mCache->StoreActionPermittedResult(query, *answer, generation);
    }
    return answer.value_or(false);
}

bool CapabilityQueryImpl::AskService(const QueryService& query, const mbrt_socket::Deadline& deadline)
{
    const auto generation = mCache->Generation();
    const auto answer = mHandleRequest->IsServiceOfferingAllowed(query, deadline);
    if (answer) {
        mCache->StoreServicePermittedResult(query, *answer, generation);
    }
    return answer.value_or(false);
}

SecurityLevel CapabilityQueryImpl::AskLevel(const QueryService& query, const mbrt_socket::Deadline& deadline)
{
    const auto generation = mCache->Generation();
    const auto level = static_cast<SecurityLevel>(mHandleRequest->GetSecurityLevel(query, deadline));
    // The error code travels in the same type as the levels, so it has to be kept out here or it
    // would be remembered as one.
    if (level != LEVEL_CONNECTION_ERROR) {
        mCache->StoreSecurityLevelResult(query, level, generation);
    }
    return level;
}

ECapabilityQueryResult CapabilityQueryImpl::IsActionPermitted(const QueryAction& action)
{
    // One deadline for all that follows: if the time-out is 10000 ms and reconnecting takes 4000,
    // the wait for the turn and the dialog have 6000 left.
    const auto deadline = mHandleRequest->CallDeadline();
    // Tested before the cache, so no cached result is returned when a connection cannot be had. If
    // it breaks after this test, AskAction yields false and the caller sees NOT_ALLOWED, not
    // CONNECTION_ERROR.
    if (!mHandleRequest->VerifySocketConnection(deadline)) {
        return CONNECTION_ERROR;
    }
    bool allowed = false;
    if (!mCache->GetActionPermittedResult(action, allowed)) {
        allowed = AskAction(action, deadline);
    }
    return allowed ? ALLOWED : NOT_ALLOWED;
}

ECapabilityQueryResult CapabilityQueryImpl::IsServiceOfferingPermitted(const QueryService& service)
{
    const auto deadline = mHandleRequest->CallDeadline();
    if (!mHandleRequest->VerifySocketConnection(deadline)) {
        return CONNECTION_ERROR;
    }
    bool allowed = false;
    if (!mCache->GetServicePermittedResult(service, allowed)) {
        allowed = AskService(service, deadline);
    }
    return allowed ? ALLOWED : NOT_ALLOWED;
}

bool CapabilityQueryImpl::IsActionAllowed(const QueryAction& action)
{
    // A connection error becomes false as well: without an answer nothing is allowed.
    return IsActionPermitted(action) == ALLOWED;
}

bool CapabilityQueryImpl::IsServiceOfferingAllowed(const QueryService& service)
{
    return IsServiceOfferingPermitted(service) == ALLOWED;
}

std::int8_t CapabilityQueryImpl::QuerySecurityLevel(const QueryService& service)
{
    const auto deadline = mHandleRequest->CallDeadline();
    if (!mHandleRequest->VerifySocketConnection(deadline)) {
        return LEVEL_CONNECTION_ERROR;
    }
    SecurityLevel level = INCONCLUSIVE;
    if (mCache->GetSecurityLevelResult(service, level)) {
        return level;
    }
    return AskLevel(service, deadline);
}

SecurityLevel CapabilityQueryImpl::GetSecurityLevel(const QueryService& service)
{
    const std::int8_t level = QuerySecurityLevel(service);
    // This form returns a level and has no room for an error, so both error codes turn into
    // INCONCLUSIVE.
    return level == LEVEL_CONNECTION_ERROR || level == LEVEL_INVALID_PARAMETER ? INCONCLUSIVE
                                                                               : static_cast<SecurityLevel>(level);
}

// Returns -2 if there was no connection to ask over, -1 if the dialog failed, otherwise the status
// from the answer. Lists are not cached, so a call with a connection goes to the server.
int CapabilityQueryImpl::GetClientCapabilities(ClientCapability pattern, std::vector<ClientCapability>& out)
{
    const auto deadline = mHandleRequest->CallDeadline();
    if (!mHandleRequest->VerifySocketConnection(deadline)) {
        return -2;
    }
    return mHandleRequest->GetClientCapabilities(pattern, out, deadline);
}

int CapabilityQueryImpl::GetServerCapabilities(ServerCapability pattern, std::vector<ServerCapability>& out)
{
    const auto deadline = mHandleRequest->CallDeadline();
    if (!mHandleRequest->VerifySocketConnection(deadline)) {
        return -2;
    }
    return mHandleRequest->GetServerCapabilities(pattern, out, deadline);
}

bool CapabilityQueryImpl::Enqueue(QueryRequestItem item)
{
    // Measured before the item is moved into the queue; afterwards its texts may be empty.
    const std::size_t bytes = QueuedBytes(item);
    bool room = false;
    {
        std::lock_guard lock(mQueueMutex);
        // Checked and taken in one step: callers that arrive together at
        // the bound cannot all pass it.
        room = mRequestQueue.size() < MAX_QUEUED_REQUESTS && mQueuedBytes + bytes <= MAX_QUEUED_BYTES;
        if (room) {
            mRequestQueue.push_back(std::move(item));
            mQueuedBytes += bytes;
        }
    }
    if (!room) {
        QLTLogging::LogError("Request refused, the queue of waiting requests is full");
        return false;
    }
    mQueueCondition.notify_all();
    return true;
}

// Gives a request that was not accepted its one answer, through the queue if possible, so that the
// callback runs on the worker as usual. With answered set, Process delivers the item's initial
// allowed or securityLevel without a dialog. The callback must not be null.
void CapabilityQueryImpl::AnswerRefused(std::uint8_t type, IResponseCallback* callback)
{
    // The type is 0 for an action, 1 for a service offering and 2 for a security level. Both query
    // slots stay empty, as nobody will be asked.
    QueryRequestItem item{type, {}, {}, callback};
    item.answered = true;
    if (Enqueue(std::move(item))) {
        return;
    }
    // Not even the refusal has room: its one answer comes at once, on the
    // calling thread, rather than never.
    if (type == 2) {
        callback->ServiceSecurityLevel(INCONCLUSIVE);
    } else {
        callback->IsAllowed(false);
    }
}

// REQUEST_QUEUED announces one callback from the worker, unless the engine is destroyed first;
// after any other status none comes. The callback is kept as a plain pointer and has to stay alive
// until then.
ERequestStatus CapabilityQueryImpl::IsActionPermitted(std::shared_ptr<const QueryAction> action,
                                                      IResponseCallback* callback)
{
    if (callback == nullptr) {
        QLTLogging::LogError("Unable to query action allowed, parameter 'callback' is NULL");
        return REQUEST_INVALID_PARAMETER;
    }
    if (!action) {
        QLTLogging::LogError("Unable to query action allowed, parameter 'action' is NULL");
        return REQUEST_INVALID_PARAMETER;
    }
    // This deadline covers only the check, which can block the caller while it reconnects. Process
    // gives the queued dialog a deadline of its own.
    if (!mHandleRequest->VerifySocketConnection(mHandleRequest->CallDeadline())) {
        return REQUEST_NOT_CONNECTED;
    }
    QueryRequestItem item{0, *action, {}, callback};
    // A cached result is queued too, not delivered here, so the callback runs on the worker and in
    // the order of the requests.
    item.answered = mCache->GetActionPermittedResult(*action, item.allowed);
    return Enqueue(std::move(item)) ? REQUEST_QUEUED : REQUEST_NOT_CONNECTED;
}

ERequestStatus CapabilityQueryImpl::IsServiceOfferingPermitted(std::shared_ptr<const QueryService> service,
                                                               IResponseCallback* callback)
{
    if (callback == nullptr) {
        QLTLogging::LogError("Unable to query service allowed, parameter 'callback' is NULL");
        return REQUEST_INVALID_PARAMETER;
    }
    if (!service) {
        QLTLogging::LogError("Unable to query service allowed, parameter 'QueryService' is NULL");
        return REQUEST_INVALID_PARAMETER;
    }
    if (!mHandleRequest->VerifySocketConnection(mHandleRequest->CallDeadline())) {
        return REQUEST_NOT_CONNECTED;
    }
    QueryRequestItem item{1, {}, *service, callback};
    item.answered = mCache->GetServicePermittedResult(*service, item.allowed);
    // A full queue is reported with the same status as a missing connection.
    return Enqueue(std::move(item)) ? REQUEST_QUEUED : REQUEST_NOT_CONNECTED;
}

ERequestStatus CapabilityQueryImpl::QuerySecurityLevel(std::shared_ptr<const QueryService> service,
                                                       IResponseCallback* callback)
{
    if (callback == nullptr) {
        QLTLogging::LogError("Unable to query security level, parameter 'callback' is NULL");
        return REQUEST_INVALID_PARAMETER;
    }
    if (!service) {
        QLTLogging::LogError("Unable to query security level, parameter 'QueryService' is NULL");
        return REQUEST_INVALID_PARAMETER;
    }
    if (!mHandleRequest->VerifySocketConnection(mHandleRequest->CallDeadline())) {
        return REQUEST_NOT_CONNECTED;
    }
    QueryRequestItem item{2, {}, *service, callback};
    // On a hit securityLevel carries the result, and answered spares the worker the dialog.
    item.answered = mCache->GetSecurityLevelResult(*service, item.securityLevel);
    return Enqueue(std::move(item)) ? REQUEST_QUEUED : REQUEST_NOT_CONNECTED;
}

void CapabilityQueryImpl::IsActionAllowed(std::shared_ptr<const QueryAction> action, IResponseCallback* callback)
{
    // This form returns nothing, so a refusal has to reach the caller through the callback. With a
    // null callback there is nobody to tell, and the log entry is all that remains.
    if (IsActionPermitted(action, callback) != REQUEST_QUEUED && callback != nullptr) {
        AnswerRefused(0, callback);
    }
}

void CapabilityQueryImpl::IsServiceOfferingAllowed(std::shared_ptr<const QueryService> service,
                                                   IResponseCallback* callback)
{
    if (IsServiceOfferingPermitted(service, callback) != REQUEST_QUEUED && callback != nullptr) {
        AnswerRefused(1, callback);
    }
}

void CapabilityQueryImpl::GetSecurityLevel(std::shared_ptr<const QueryService> service, IResponseCallback* callback)
{
    // Type 2 sends the refusal to ServiceSecurityLevel instead of IsAllowed.
    if (QuerySecurityLevel(service, callback) != REQUEST_QUEUED && callback != nullptr) {
        AnswerRefused(2, callback);
    }
}

ECapabilityQueryResult CapabilityQueryImpl::IsActionGranted(std::shared_ptr<const QueryAction> action,
                                                            IResponseCallback* callback)
{
    if (callback == nullptr) {
        QLTLogging::LogError("IsActionGranted failed, parameter 'callback' is NULL");
        return INVALID_PARAMETER;
    }
    if (!action) {
        QLTLogging::LogError("IsActionGranted failed, parameter 'action' is NULL");
        return INVALID_PARAMETER;
    }
    if (!mHandleRequest->VerifySocketConnection(mHandleRequest->CallDeadline())) {
        return CONNECTION_ERROR;
    }
    bool allowed = false;
    // Unlike the callback form of IsActionPermitted, a cached verdict is returned right here and
    // the callback is not used. It is called only after PENDING, so a caller has to handle both
    // ways.
    if (mCache->GetActionPermittedResult(*action, allowed)) {
        return allowed ? ALLOWED : NOT_ALLOWED;
    }
    return Enqueue(QueryRequestItem{0, *action, {}, callback}) ? PENDING : CONNECTION_ERROR;
}

ECapabilityQueryResult CapabilityQueryImpl::IsServiceOfferingGranted(std::shared_ptr<const QueryService> service,
                                                                     IResponseCallback* callback)
{
    if (callback == nullptr) {
        QLTLogging::LogError("IsServiceOfferingGranted failed, parameter 'callback' is NULL");
        return INVALID_PARAMETER;
    }
    if (!service) {
        QLTLogging::LogError("IsServiceOfferingGranted failed, parameter 'QueryService' is NULL");
        return INVALID_PARAMETER;
    }
    if (!mHandleRequest->VerifySocketConnection(mHandleRequest->CallDeadline())) {
        return CONNECTION_ERROR;
    }
    bool allowed = false;
    if (mCache->GetServicePermittedResult(*service, allowed)) {
        return allowed ? ALLOWED : NOT_ALLOWED;
    }
    // A full queue looks like a missing connection to the caller; in both cases no callback
    // follows.
    return Enqueue(QueryRequestItem{1, {}, *service, callback}) ? PENDING : CONNECTION_ERROR;
}

std::int8_t CapabilityQueryImpl::FetchSecurityLevel(std::shared_ptr<const QueryService> service,
                                                    IResponseCallback* callback)
{
    if (callback == nullptr) {
        QLTLogging::LogError("Unable to query security level, parameter 'callback' is NULL");
        return LEVEL_INVALID_PARAMETER;
    }
    if (!service) {
        QLTLogging::LogError("FetchSecurityLevel failed, parameter 'QueryService' is NULL");
        return LEVEL_INVALID_PARAMETER;
    }
    if (!mHandleRequest->VerifySocketConnection(mHandleRequest->CallDeadline())) {
        return LEVEL_CONNECTION_ERROR;
    }
    SecurityLevel level = INCONCLUSIVE;
    if (mCache->GetSecurityLevelResult(*service, level)) {
        // The return value mixes levels with codes such as LEVEL_PENDING. A cached value outside
        // the four levels becomes INCONCLUSIVE, so that it cannot be read as a code.
        return level == INCONCLUSIVE || level == NONE || level == AUTHENTIC || level == CONFIDENTIAL ? level
                                                                                                     : INCONCLUSIVE;
    }
    return Enqueue(QueryRequestItem{2, {}, *service, callback}) ? LEVEL_PENDING : LEVEL_CONNECTION_ERROR;
}

void CapabilityQueryImpl::ProcessRequests()
{
    t_worker = {this, false};
    std::unique_lock lock(mQueueMutex);
    while (mRunning) {
        // Until an item is queued or the destructor clears the flag.
        mQueueCondition.wait(lock, [this] { return !mRequestQueue.empty() || !mRunning; });
        // The flag is tested before each item, so a stop takes effect after the current one even
        // if more are waiting.
        while (mRunning && !mRequestQueue.empty()) {
            QueryRequestItem item = std::move(mRequestQueue.front());
            mRequestQueue.pop_front();
            mQueuedBytes -= QueuedBytes(item);
            // Processed without the lock: a dialog may take a whole time-out, and a callback may
            // queue new requests, which would block forever on a mutex held by its own thread.
            lock.unlock();
            Process(item);
            // Has to come before lock.lock(), because the mutex is gone along with the engine. At
            // this point lock does not own it, so its destructor leaves it alone as well.
            if (t_worker.gone) {
                return; // the engine was destroyed by that callback
            }
            lock.lock();
        }
    }
}

void CapabilityQueryImpl::Process(QueryRequestItem& item)
{
    if (item.answered) {
        if (item.type == 2) {
            item.callback->ServiceSecurityLevel(item.securityLevel);
        } else {
            item.callback->IsAllowed(item.allowed);
        }
        return;
    }
    // The item's turn and dialog within one time-out from here: a
    // caller's dialog ahead of it holds the worker no longer than that.
    const auto deadline = mHandleRequest->CallDeadline();
    if (item.type == 0) {
        // The argument is worked out first, the cache store included, so the engine is no longer
        // needed once the callback, which may destroy it, is entered. Without an answer the
        // callback gets false.
        item.callback->IsAllowed(AskAction(item.action, deadline));
    } else if (item.type == 1) {
        item.callback->IsAllowed(AskService(item.service, deadline));
    } else {
        item.callback->ServiceSecurityLevel(AskLevel(item.service, deadline));
    }
}

CapabilityQuery::CapabilityQuery()
{
    const CapabilityQueryConfig config;
    // LoadConfiguration accepts only a bare name without a slash, so the socket stays inside the
    // manifest-manager folder. With the default name the path ends in
    // /manifest-manager/ManMgrCapabilityQueryIf.
    const std::string path = std::string("/var/run/adaptive/qlt/zelo-prid") + "/manifest-manager/" +
                             config.GetCapabilityQuerySocketName();
    auto protocol = std::make_shared<const CapabilityQueryProtocol>();
    auto engine = std::make_unique<CapabilityQueryImpl>(protocol, config.GetCapabilityQueryCacheSize());
    // The connector's callback gets a plain pointer, since the engine does not belong to a shared
    // pointer. It stays valid for the monitor because the engine's destructor joins that thread
    // before its members go.
    CapabilityQueryImpl* raw = engine.get();
    auto connector = std::make_shared<mbrt_socket::UnixStreamClientConnector>(
        path, [raw] { raw->SocketClosed(); }, config.GetCapabilityQuerySocketTimeout(), "CapabilityQueryClient");
    // A failed connect is not reported here. The connector is kept, and the first query tries
    // again.
    raw->Connect(connector);
    mCapabilityQueryImpl = std::move(engine);
}

CapabilityQuery::~CapabilityQuery() = default;

// From here on calls are only handed to the engine, which also checks for null arguments. The
// shared pointers are moved because nothing here needs them afterwards.
void CapabilityQuery::IsActionAllowed(std::shared_ptr<const QueryAction> action, IResponseCallback* callback)
{
    mCapabilityQueryImpl->IsActionAllowed(std::move(action), callback);
}
bool CapabilityQuery::IsActionAllowed(const QueryAction& action)
{
    return mCapabilityQueryImpl->IsActionAllowed(action);
}
void CapabilityQuery::IsServiceOfferingAllowed(std::shared_ptr<const QueryService> service,
                                               IResponseCallback* callback)
{
    mCapabilityQueryImpl->IsServiceOfferingAllowed(std::move(service), callback);
}
bool CapabilityQuery::IsServiceOfferingAllowed(const QueryService& service)
{
    return mCapabilityQueryImpl->IsServiceOfferingAllowed(service);
}
void CapabilityQuery::GetSecurityLevel(std::shared_ptr<const QueryService> service, IResponseCallback* callback)
{
    mCapabilityQueryImpl->GetSecurityLevel(std::move(service), callback);
}
SecurityLevel CapabilityQuery::GetSecurityLevel(const QueryService& service)
{
    return mCapabilityQueryImpl->GetSecurityLevel(service);
}
int CapabilityQuery::GetClientCapabilities(ClientCapability pattern, std::vector<ClientCapability>& out)
{
    return mCapabilityQueryImpl->GetClientCapabilities(std::move(pattern), out);
}
int CapabilityQuery::GetServerCapabilities(ServerCapability pattern, std::vector<ServerCapability>& out)
{
    return mCapabilityQueryImpl->GetServerCapabilities(std::move(pattern), out);
}
ERequestStatus CapabilityQuery::IsActionPermitted(std::shared_ptr<const QueryAction> action,
                                                  IResponseCallback* callback)
{
    return mCapabilityQueryImpl->IsActionPermitted(std::move(action), callback);
}
ECapabilityQueryResult CapabilityQuery::IsActionPermitted(const QueryAction& action)
{
    return mCapabilityQueryImpl->IsActionPermitted(action);
}
ERequestStatus CapabilityQuery::IsServiceOfferingPermitted(std::shared_ptr<const QueryService> service,
                                                           IResponseCallback* callback)
{
    return mCapabilityQueryImpl->IsServiceOfferingPermitted(std::move(service), callback);
}
ECapabilityQueryResult CapabilityQuery::IsServiceOfferingPermitted(const QueryService& service)
{
    return mCapabilityQueryImpl->IsServiceOfferingPermitted(service);
}
// Keeps LEVEL_CONNECTION_ERROR visible, which GetSecurityLevel folds into INCONCLUSIVE.
std::int8_t CapabilityQuery::QuerySecurityLevel(const QueryService& service)
{
    return mCapabilityQueryImpl->QuerySecurityLevel(service);
}
ERequestStatus CapabilityQuery::QuerySecurityLevel(std::shared_ptr<const QueryService> service,
                                                   IResponseCallback* callback)
{
    return mCapabilityQueryImpl->QuerySecurityLevel(std::move(service), callback);
}
ECapabilityQueryResult CapabilityQuery::IsActionGranted(std::shared_ptr<const QueryAction> action,
                                                        IResponseCallback* callback)
{
    return mCapabilityQueryImpl->IsActionGranted(std::move(action), callback);
}
ECapabilityQueryResult CapabilityQuery::IsServiceOfferingGranted(std::shared_ptr<const QueryService> service,
                                                                 IResponseCallback* callback)
{
    return mCapabilityQueryImpl->IsServiceOfferingGranted(std::move(service), callback);
}
// Returns a cached level at once; the callback is used only after LEVEL_PENDING.
std::int8_t CapabilityQuery::FetchSecurityLevel(std::shared_ptr<const QueryService> service,
                                                IResponseCallback* callback)
{
    return mCapabilityQueryImpl->FetchSecurityLevel(std::move(service), callback);
}
// Blocks for the dialog and empties the cache whatever the result.
bool CapabilityQuery::ReloadManifests() { return mCapabilityQueryImpl->ReloadManifests(); }

} // namespace capability_query_if
