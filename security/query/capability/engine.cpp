#include "engine.h"

#include "configuration.h"

namespace capability_query_if {

using qlt_logging::QLTLogging;

namespace {
constexpr const char* library_version = "1.0.0";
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
    std::lock_guard lock(mDialogMutex);
    if (mCommunicator) {
        mCommunicator->Disconnect();
    }
    if (mMonitorThread.joinable()) {
        mMonitorThread.join();
    }
}

void HandleRequest::Connect(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector)
{
    std::lock_guard lock(mDialogMutex);
    connect_locked(std::move(connector));
}

void HandleRequest::connect_locked(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector)
{
    if (mCommunicator) {
        // Ends the old connection's monitor.
        mCommunicator->Disconnect();
        mCommunicator.reset();
    }
    // Before the new connection exists: a loss that the old monitor reports
    // late must not mark the new connection lost (and empty its results).
    if (mMonitorThread.joinable()) {
        mMonitorThread.join();
    }
    mConnected = false;
    if (connector) {
        mConnector = std::move(connector);
    }
    if (!mConnector) {
        return;
    }
    mCommunicator = mConnector->EstablishConnection();
    if (!mCommunicator) {
        return;
    }
    mConnected = true;
    mMonitorThread = std::thread([communicator = mCommunicator] { communicator->MonitorConnection(); });
}

bool HandleRequest::VerifySocketConnection()
{
    std::lock_guard lock(mDialogMutex);
    if (!mCommunicator || !mConnected || !mCommunicator->IsOpen()) {
        QLTLogging::LogVerbose("Reconnecting to Manifest Manager");
        connect_locked(nullptr);
    }
    if (mCommunicator) {
        return true;
    }
    QLTLogging::LogError("Unable to query Manifest Manager, connection error");
    return false;
}

void HandleRequest::fail_locked() const
{
    if (mCommunicator) {
        mCommunicator->Disconnect();
    }
}

std::shared_ptr<mbrt_socket::StreamCommunicatorIf> HandleRequest::send_locked(
    const std::vector<std::uint8_t>& request) const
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
    if (mCommunicator->Write(request) != static_cast<ssize_t>(request.size())) {
        QLTLogging::LogError("Failed to send request to Capability Cache");
        fail_locked();
        return nullptr;
    }
    // The whole answer has the read time-out: a server that trickles its
    // bytes would otherwise hold this dialog, and every caller waiting for
    // the dialog's mutex, for a time-out per read.
    mCommunicator->StartAnswer();
    return mCommunicator;
}

std::optional<bool> HandleRequest::IsActionAllowed(const QueryAction& query) const
{
    std::lock_guard lock(mDialogMutex);
    const auto communicator = send_locked(mProtocol->ConstructActionQueryMsg(query));
    bool verdict = false;
    if (!communicator || mProtocol->ReadQueryResponse(*communicator, verdict) != 0) {
        fail_locked();
        return std::nullopt;
    }
    return verdict;
}

std::optional<bool> HandleRequest::IsServiceOfferingAllowed(const QueryService& query) const
{
    std::lock_guard lock(mDialogMutex);
    const auto communicator = send_locked(mProtocol->ConstructServiceOfferingQueryMsg(query));
    bool verdict = false;
    if (!communicator || mProtocol->ReadQueryResponse(*communicator, verdict) != 0) {
        fail_locked();
        return std::nullopt;
    }
    return verdict;
}

std::int8_t HandleRequest::GetSecurityLevel(const QueryService& query) const
{
    std::lock_guard lock(mDialogMutex);
    const auto communicator = send_locked(mProtocol->ConstructSecurityLevelQueryMsg(query));
    std::int8_t value = -1;
    if (!communicator || mProtocol->ReadQueryIntResponse(*communicator, value) != 0) {
        fail_locked();
        return LEVEL_CONNECTION_ERROR;
    }
    if (value == -1) {
        return LEVEL_CONNECTION_ERROR;
    }
    return mProtocol->ConvertSecurityLevelFromByte(static_cast<std::uint8_t>(value));
}

int HandleRequest::GetClientCapabilities(const ClientCapability& pattern, std::vector<ClientCapability>& out) const
{
    std::lock_guard lock(mDialogMutex);
    const auto communicator = send_locked(mProtocol->ConstructClientCapabilitiesQueryMsg(pattern));
    ECapabilityQueryStatus status = WRONG_QUERY;
    if (!communicator || mProtocol->ReadClientCapabilitiesQueryResponse(*communicator, status, out) != 0) {
        fail_locked();
        return -1;
    }
    return status;
}

int HandleRequest::GetServerCapabilities(const ServerCapability& pattern, std::vector<ServerCapability>& out) const
{
    std::lock_guard lock(mDialogMutex);
    const auto communicator = send_locked(mProtocol->ConstructServerCapabilitiesQueryMsg(pattern));
    ECapabilityQueryStatus status = WRONG_QUERY;
    if (!communicator || mProtocol->ReadServerCapabilitiesQueryResponse(*communicator, status, out) != 0) {
        fail_locked();
        return -1;
    }
    return status;
}

bool HandleRequest::ReloadManifests() const
{
    std::lock_guard lock(mDialogMutex);
    const auto communicator = send_locked(mProtocol->ConstructReloadManifestsMsg());
    bool verdict = false;
    if (!communicator || mProtocol->ReadQueryResponse(*communicator, verdict) != 0) {
        fail_locked();
        return false;
    }
    return verdict;
}

CapabilityQueryImpl::CapabilityQueryImpl(std::shared_ptr<const CapabilityQueryProtocolIf> protocol, int cacheSize)
    : mHandleRequest(std::make_shared<HandleRequest>(std::move(protocol))),
      mCache(std::make_shared<CapabilityQueryCache>(cacheSize))
{
    QLTLogging::CreateLogger("CCIF");
    QLTLogging::LogInfo(std::string("Capability-query-if version: ") + library_version);
    mThreadHandler.StartThread([this] { ProcessRequests(); });
}

CapabilityQueryImpl::~CapabilityQueryImpl()
{
    {
        std::lock_guard lock(mQueueMutex);
        mRunning = false;
    }
    mQueueCondition.notify_all();
    mThreadHandler.Stop(); // returns once the worker has returned
    mRequestQueue.clear();
    // The monitor calls SocketClosed, which uses both members: it is joined first.
    mHandleRequest->Shutdown();
    mCache.reset();
    mHandleRequest.reset();
}

void CapabilityQueryImpl::Connect(std::shared_ptr<mbrt_socket::StreamClientConnectorIf> connector)
{
    mHandleRequest->Connect(std::move(connector));
}

void CapabilityQueryImpl::SocketClosed()
{
    if (mRunning) {
        mCache->ClearCache();
        mHandleRequest->SocketClosed();
    }
}

bool CapabilityQueryImpl::ReloadManifests()
{
    const bool reloaded = mHandleRequest->VerifySocketConnection() && mHandleRequest->ReloadManifests();
    mCache->ClearCache();
    return reloaded;
}

bool CapabilityQueryImpl::AskAction(const QueryAction& query)
{
    const auto generation = mCache->Generation();
    const auto answer = mHandleRequest->IsActionAllowed(query);
    if (answer) {
        mCache->StoreActionPermittedResult(query, *answer, generation);
    }
    return answer.value_or(false);
}

bool CapabilityQueryImpl::AskService(const QueryService& query)
{
    const auto generation = mCache->Generation();
    const auto answer = mHandleRequest->IsServiceOfferingAllowed(query);
    if (answer) {
        mCache->StoreServicePermittedResult(query, *answer, generation);
    }
    return answer.value_or(false);
}

SecurityLevel CapabilityQueryImpl::AskLevel(const QueryService& query)
{
    const auto generation = mCache->Generation();
    const auto level = static_cast<SecurityLevel>(mHandleRequest->GetSecurityLevel(query));
    if (level != LEVEL_CONNECTION_ERROR) {
        mCache->StoreSecurityLevelResult(query, level, generation);
    }
    return level;
}

ECapabilityQueryResult CapabilityQueryImpl::IsActionPermitted(const QueryAction& action)
{
    if (!mHandleRequest->VerifySocketConnection()) {
        return CONNECTION_ERROR;
    }
    bool allowed = false;
    if (!mCache->GetActionPermittedResult(action, allowed)) {
        allowed = AskAction(action);
    }
    return allowed ? ALLOWED : NOT_ALLOWED;
}

ECapabilityQueryResult CapabilityQueryImpl::IsServiceOfferingPermitted(const QueryService& service)
{
    if (!mHandleRequest->VerifySocketConnection()) {
        return CONNECTION_ERROR;
    }
    bool allowed = false;
    if (!mCache->GetServicePermittedResult(service, allowed)) {
        allowed = AskService(service);
    }
    return allowed ? ALLOWED : NOT_ALLOWED;
}

bool CapabilityQueryImpl::IsActionAllowed(const QueryAction& action)
{
    return IsActionPermitted(action) == ALLOWED;
}

bool CapabilityQueryImpl::IsServiceOfferingAllowed(const QueryService& service)
{
    return IsServiceOfferingPermitted(service) == ALLOWED;
}

std::int8_t CapabilityQueryImpl::QuerySecurityLevel(const QueryService& service)
{
    if (!mHandleRequest->VerifySocketConnection()) {
        return LEVEL_CONNECTION_ERROR;
    }
    SecurityLevel level = INCONCLUSIVE;
    if (mCache->GetSecurityLevelResult(service, level)) {
        return level;
    }
    return AskLevel(service);
}

SecurityLevel CapabilityQueryImpl::GetSecurityLevel(const QueryService& service)
{
    const std::int8_t level = QuerySecurityLevel(service);
    return level == LEVEL_CONNECTION_ERROR || level == LEVEL_INVALID_PARAMETER ? INCONCLUSIVE
                                                                               : static_cast<SecurityLevel>(level);
}

int CapabilityQueryImpl::GetClientCapabilities(ClientCapability pattern, std::vector<ClientCapability>& out)
{
    if (!mHandleRequest->VerifySocketConnection()) {
        return -2;
    }
    return mHandleRequest->GetClientCapabilities(pattern, out);
}

int CapabilityQueryImpl::GetServerCapabilities(ServerCapability pattern, std::vector<ServerCapability>& out)
{
    if (!mHandleRequest->VerifySocketConnection()) {
        return -2;
    }
    return mHandleRequest->GetServerCapabilities(pattern, out);
}

void CapabilityQueryImpl::Enqueue(QueryRequestItem item)
{
    {
        std::lock_guard lock(mQueueMutex);
        mRequestQueue.push_back(std::move(item));
    }
    mQueueCondition.notify_all();
}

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
    if (!mHandleRequest->VerifySocketConnection()) {
        return REQUEST_NOT_CONNECTED;
    }
    QueryRequestItem item{0, *action, {}, callback};
    item.answered = mCache->GetActionPermittedResult(*action, item.allowed);
    Enqueue(std::move(item));
    return REQUEST_QUEUED;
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
    if (!mHandleRequest->VerifySocketConnection()) {
        return REQUEST_NOT_CONNECTED;
    }
    QueryRequestItem item{1, {}, *service, callback};
    item.answered = mCache->GetServicePermittedResult(*service, item.allowed);
    Enqueue(std::move(item));
    return REQUEST_QUEUED;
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
    if (!mHandleRequest->VerifySocketConnection()) {
        return REQUEST_NOT_CONNECTED;
    }
    QueryRequestItem item{2, {}, *service, callback};
    item.answered = mCache->GetSecurityLevelResult(*service, item.securityLevel);
    Enqueue(std::move(item));
    return REQUEST_QUEUED;
}

void CapabilityQueryImpl::IsActionAllowed(std::shared_ptr<const QueryAction> action, IResponseCallback* callback)
{
    if (IsActionPermitted(action, callback) != REQUEST_QUEUED && callback != nullptr) {
        QueryRequestItem item{0, {}, {}, callback};
        item.answered = true;
        Enqueue(std::move(item));
    }
}

void CapabilityQueryImpl::IsServiceOfferingAllowed(std::shared_ptr<const QueryService> service,
                                                   IResponseCallback* callback)
{
    if (IsServiceOfferingPermitted(service, callback) != REQUEST_QUEUED && callback != nullptr) {
        QueryRequestItem item{1, {}, {}, callback};
        item.answered = true;
        Enqueue(std::move(item));
    }
}

void CapabilityQueryImpl::GetSecurityLevel(std::shared_ptr<const QueryService> service, IResponseCallback* callback)
{
    if (QuerySecurityLevel(service, callback) != REQUEST_QUEUED && callback != nullptr) {
        QueryRequestItem item{2, {}, {}, callback};
        item.answered = true;
        Enqueue(std::move(item));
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
    if (!mHandleRequest->VerifySocketConnection()) {
        return CONNECTION_ERROR;
    }
    bool allowed = false;
    if (mCache->GetActionPermittedResult(*action, allowed)) {
        return allowed ? ALLOWED : NOT_ALLOWED;
    }
    Enqueue(QueryRequestItem{0, *action, {}, callback});
    return PENDING;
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
    if (!mHandleRequest->VerifySocketConnection()) {
        return CONNECTION_ERROR;
    }
    bool allowed = false;
    if (mCache->GetServicePermittedResult(*service, allowed)) {
        return allowed ? ALLOWED : NOT_ALLOWED;
    }
    Enqueue(QueryRequestItem{1, {}, *service, callback});
    return PENDING;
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
    if (!mHandleRequest->VerifySocketConnection()) {
        return LEVEL_CONNECTION_ERROR;
    }
    SecurityLevel level = INCONCLUSIVE;
    if (mCache->GetSecurityLevelResult(*service, level)) {
        return level == INCONCLUSIVE || level == NONE || level == AUTHENTIC || level == CONFIDENTIAL ? level
                                                                                                     : INCONCLUSIVE;
    }
    Enqueue(QueryRequestItem{2, {}, *service, callback});
    return LEVEL_PENDING;
}

void CapabilityQueryImpl::ProcessRequests()
{
    std::unique_lock lock(mQueueMutex);
    while (mRunning) {
        // Until an item is queued or the destructor clears the flag.
        mQueueCondition.wait(lock, [this] { return !mRequestQueue.empty() || !mRunning; });
        while (mRunning && !mRequestQueue.empty()) {
            QueryRequestItem item = std::move(mRequestQueue.front());
            mRequestQueue.pop_front();
            lock.unlock();
            Process(item);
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
    if (item.type == 0) {
        item.callback->IsAllowed(AskAction(item.action));
    } else if (item.type == 1) {
        item.callback->IsAllowed(AskService(item.service));
    } else {
        item.callback->ServiceSecurityLevel(AskLevel(item.service));
    }
}

CapabilityQuery::CapabilityQuery()
{
    const CapabilityQueryConfig config;
    const std::string path = std::string("/var/run/adaptive/qlt/zelo-prid") + "/manifest-manager/" +
                             config.GetCapabilityQuerySocketName();
    auto protocol = std::make_shared<const CapabilityQueryProtocol>();
    auto engine = std::make_unique<CapabilityQueryImpl>(protocol, config.GetCapabilityQueryCacheSize());
    CapabilityQueryImpl* raw = engine.get();
    auto connector = std::make_shared<mbrt_socket::UnixStreamClientConnector>(
        path, [raw] { raw->SocketClosed(); }, config.GetCapabilityQuerySocketTimeout(), "CapabilityQueryClient");
    raw->Connect(connector);
    mCapabilityQueryImpl = std::move(engine);
}

CapabilityQuery::~CapabilityQuery() = default;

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
std::int8_t CapabilityQuery::FetchSecurityLevel(std::shared_ptr<const QueryService> service,
                                                IResponseCallback* callback)
{
    return mCapabilityQueryImpl->FetchSecurityLevel(std::move(service), callback);
}
bool CapabilityQuery::ReloadManifests() { return mCapabilityQueryImpl->ReloadManifests(); }

} // namespace capability_query_if
