/*
 * Turns registry requests and received network entries into changes of a record's type, state and
 * workload. onExternalEvent checks the event and passes it to one handler, which takes the
 * workload lock, gathers the matching records into A (aperiodic) and P (periodic), and picks a
 * transition from their number, type and state. Local offers and searches enter the aperiodic
 * workload; services of other nodes must pass the installed check and the registry to enter the
 * periodic one. Methods with the unsafe_ prefix leave locking to their caller, because the mutex
 * is not recursive.
 */
#include "LogicLayer/SDStateMachine.h"

#include "LogicLayer/SDCommunicationHub.h"

#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::EntryValues;
using Payload = ServiceDiscovery::ServiceListEventPayload;

using sfw_discovery::quoted;

namespace {

const std::string& nameOf(const SDService& service)
{
    return service.getWexaDescription().getName();
}

// Handlers later judge a record by its type and state, so both are set together with the instance
// id before it is stored. TTL and versions stay as delivered; handleGET sets the versions itself.
void setUp(SDService& record, SDService::Type::Type_t type, SDService::State::State_t state, uint16_t instanceId)
{
    record.setType(type);
    record.setState(state);
    record.setInstanceId(instanceId);
}

}  // namespace

// The workers receive references to the workloads and their mutex. Members are built in
// declaration order, so these three must stay declared ahead of the workers in the class.
SDStateMachine::SDStateMachine(SDCommunicationHub& parent)
    : m_sdHub(parent)
    , m_rnd(256)
    , m_running(false)
    , m_aperiodicWorker(*this, ParkedIntervalMs, m_aperiodicWorkload, m_workloadMutex)
    , m_periodicWorker(*this, PeriodicIntervalMs, m_periodicWorkload, m_workloadMutex)
{
    // A newly constructed Poco::Random starts from a fixed state; seed() replaces it with random
    // data.
    m_rnd.seed();
}

// The workers are stopped in the body, while the members still exist: a later tick would use a
// workload or mutex already destroyed. After a regular stop() this is a second call, so the
// workers' stop() must bear being repeated.
SDStateMachine::~SDStateMachine()
{
    m_aperiodicWorker.stop();
    m_periodicWorker.stop();
}

// m_checkMutex covers just the exchange of the function object. An offer that has already made its
// copy in checkCapabilities is still judged by the previous check. Installing an empty function
// brings back the refusal of all new remote services.
void SDStateMachine::setRemoteOfferCheck(RemoteOfferCheck check)
{
    std::lock_guard<std::mutex> lock(m_checkMutex);
    m_remoteOfferCheck = std::move(check);
}

// A missing check and one that throws both count as a refusal. handleOFFER calls this with the
// workload lock held, so the check must not call onExternalEvent or snapshot on the same thread:
// they would wait for a lock that thread already holds.
bool SDStateMachine::checkCapabilities(const WexaServiceDescription& description)
{
    RemoteOfferCheck check;
    {
        // Only the copy is made under this mutex. The check runs without it, so a slow one does
        // not hold up setRemoteOfferCheck.
        std::lock_guard<std::mutex> lock(m_checkMutex);
        check = m_remoteOfferCheck;
    }
    // Without a check nobody decided that other nodes may add to this
    // node's list, so nothing of theirs enters it.
    if (!check) {
        SD_DEBUG("SDStateMachine::checkCapabilities: no check installed, " << quoted(description.getName())
                                                                          << " refused.");
        return false;
    }
    // Anything derived from std::exception, Poco's exceptions included, ends as a refusal. Other
    // thrown types pass through to the caller of onExternalEvent.
    try {
        return check(description);
    } catch (const std::exception& e) {
        SD_ERROR("SDStateMachine::checkCapabilities: the check failed for " << quoted(description.getName()) << ": "
                                                                           << e.what());
        return false;
    }
}

// Key for the first, wide search: no address is set, so it finds the instances of a name at
// different endpoints, local or remote.
ServiceIdentity SDStateMachine::nameIdentity(const SDService& service)
{
    ServiceIdentity identity;
    identity.type = SDService::Type::ANY;
    identity.serviceID = EntryValues::ServiceID_Non_SOMEIP_SD;
    identity.name = nameOf(service);
    return identity;
}

// Narrows the name key to one endpoint. The instance id is left out, so a record at the same
// endpoint counts as a duplicate whatever its id; handleFIND adds the id when it means one
// particular instance.
ServiceIdentity SDStateMachine::addressIdentity(const SDService& service)
{
    ServiceIdentity identity = nameIdentity(service);
    const WexaServiceDescription& description = service.getWexaDescription();
    identity.ip = description.getIpAddress().toString();
    identity.port = description.getPort();
    identity.l4proto = description.getL4Proto();
    return identity;
}

// Gives one above the highest id, for example 4 after 3, and 1 when the highest is 0. After 0xFFFE
// the sum is 0xFFFF, and after 0xFFFF the cast to 16 bits yields 0, so both lead to 1. Without the
// cast the sum would be 0x10000 and miss the test for 0.
uint16_t SDStateMachine::nextInstanceID(uint16_t highest)
{
    // 0 is reserved (receivers skip it) and 0xFFFF means "any": a count
    // that reaches either starts over at 1.
    const uint16_t next = static_cast<uint16_t>(highest + 1);
    return next == 0 || next == EntryValues::InstanceID_Any ? 1 : next;
}

// Flattens the time-keyed queue for the lookups, which take a plain list. A multimap iterates in
// key order, so the record due first comes first. Pointers are copied, not records.
SDStateMachine::ServicesContainer SDStateMachine::unsafe_aperiodicList() const
{
    ServicesContainer list;
    for (const auto& entry : m_aperiodicWorkload) {
        list.push_back(entry.second);
    }
    return list;
}

// The two results stay separate because the handlers decide by the workload in which a match sits.
void SDStateMachine::unsafe_findServices(
    const ServiceIdentity& identity, ServicesContainer& out_aperiodic, ServicesContainer& out_periodic) const
{
    if (!m_aperiodicWorkload.empty()) {
        SDServiceLookup::findServices(unsafe_aperiodicList(), identity, out_aperiodic);
    }
    if (!m_periodicWorkload.empty()) {
        SDServiceLookup::findServices(m_periodicWorkload, identity, out_periodic);
    }
}

// Matches are appended, so the caller has to pass both lists in empty for the return value to mean
// that the id was found. Both workloads are searched to the end, since an offer in its main phase
// and an answer copied from it can be present together.
bool SDStateMachine::unsafe_findByUuid(
    const std::string& uuid, ServicesContainer& out_aperiodic, ServicesContainer& out_periodic)
{
    for (const auto& entry : m_aperiodicWorkload) {
        if (!entry.second.isNull() && entry.second->getWexaDescription().getLocalUuid() == uuid) {
            out_aperiodic.push_back(entry.second);
        }
    }
    for (const SDService::Ptr& service : m_periodicWorkload) {
        if (!service.isNull() && service->getWexaDescription().getLocalUuid() == uuid) {
            out_periodic.push_back(service);
        }
    }
    return !out_aperiodic.empty() || !out_periodic.empty();
}

// Both lists are copied under one lock, so a record on its way from one workload to the other is
// not seen twice or missed. The records themselves are shared with the workers, which may change
// them once the lock is released.
void SDStateMachine::snapshot(ServicesContainer& out_aperiodic, ServicesContainer& out_periodic)
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    out_aperiodic = unsafe_aperiodicList();
    out_periodic = m_periodicWorkload;
}

// Passes on the handler's result. False does not always mean failure: handleOFFER returns it for a
// plain renewal, and handlePUT for a service already offered at the same endpoint.
bool SDStateMachine::onExternalEvent(ExternalEvent& event)
{
    // A delete is identified by its UUID alone, while the other events must carry a record. The
    // handlers rely on this test and dereference event.service without looking again.
    const bool needsUuid = event.type == HTTP_DELETE;
    if ((needsUuid && event.localUuid.empty()) || (!needsUuid && event.service.isNull())) {
        SD_ERROR("SDStateMachine::onExternalEvent: received nullptr Service or empty UUID.");
        throw Poco::InvalidArgumentException();
    }
    switch (event.type) {
    case HTTP_PUT:
        return handlePUT(event);
    case HTTP_DELETE:
        return handleDELETE(event);
    case HTTP_GET:
        return handleGET(event);
    case SOMEIP_FIND:
        return handleFIND(event);
    case SOMEIP_OFFER:
        return handleOFFER(event);
    case SOMEIP_STOPOFFER:
        return handleSTOPOFFER(event);
    }
    // Reached only by a value outside the enumeration, since each enumerator has a case that
    // returns. Leaving out a default lets compilers warn about an enumerator added without a case.
    SD_ERROR("onExternalEvent received unknown EventType!");
    return false;
}

// Starts offering a local service. The tests go from the loosest match to the tightest: name
// unknown, name only searched for, name known at another endpoint, same endpoint being withdrawn.
// An accepted record starts in INITIAL_WAIT_PHASE in the aperiodic workload.
bool SDStateMachine::handlePUT(ExternalEvent& event)
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    SD_TRACE("SDStateMachine::handlePUT");
    SDService& record = *event.service.get();
    const std::string name = quoted(nameOf(record));
    ServicesContainer A, P;
    unsafe_findServices(nameIdentity(record), A, P);
    if (A.empty() && P.empty()) {
        setUp(record, SDService::Type::ANNOUNCED, SDService::State::INITIAL_WAIT_PHASE, 1);
        SD_TRACE("SDStateMachine::handlePUT: add " << name << " as new Service.");
        return unsafe_addAperiodicService(event.service);
    }
    // A single queued search for this name is answered by the local service itself, so the offer
    // takes its place.
    if (A.size() == 1 && A.front()->getType() == SDService::Type::WANTED
        && A.front()->getState() != SDService::State::ONCE) {
        unsafe_removeAperiodicService(A.front());
        setUp(record, SDService::Type::ANNOUNCED, SDService::State::INITIAL_WAIT_PHASE, 1);
        SD_TRACE("SDStateMachine::handlePUT: replace Wanted " << name << " with new Service.");
        return unsafe_addAperiodicService(event.service);
    }
    // The name is taken, so the endpoint decides. D collects the matches of both searches, while
    // dA and dP tell which workload they came from.
    const ServiceIdentity byAddress = addressIdentity(record);
    ServicesContainer D;
    const bool dA = SDServiceLookup::getDuplicates(A, byAddress, D);
    const bool dP = SDServiceLookup::getDuplicates(P, byAddress, D);
    if (!dA && !dP) {
        // The search through P starts from the result for A, so the new id lies above those of
        // both: with #2 queued and #5 in the periodic workload, the service becomes #6.
        const uint16_t id =
            nextInstanceID(SDServiceLookup::findHighestInstanceID(P, SDServiceLookup::findHighestInstanceID(A, 0)));
        setUp(record, SDService::Type::ANNOUNCED, SDService::State::INITIAL_WAIT_PHASE, id);
        SD_TRACE("SDStateMachine::handlePUT: add Announced " << name << " as new Service instance #" << id << ".");
        return unsafe_addAperiodicService(event.service);
    }
    // With no match in A, D.front() comes from the periodic workload. If it is a lone offer being
    // withdrawn, its id is reused, so a service #3 that is removed and soon registered again stays
    // #3. Any other match there means the endpoint is in use, and the request is turned down
    // without an error entry.
    if (!dA) {
        SDService::Ptr previous = D.front();
        if (D.size() == 1 && previous->getType() == SDService::Type::ANNOUNCED
            && previous->getState() == SDService::State::SHUTDOWN_PHASE) {
            const uint16_t id = previous->getInstanceId();
            // The old record has to go first: left in the periodic workload, it would go on being
            // withdrawn while the new offer for the same instance starts.
            unsafe_removePeriodicService(previous);
            setUp(record, SDService::Type::ANNOUNCED, SDService::State::INITIAL_WAIT_PHASE, id);
            SD_TRACE("SDStateMachine::handlePUT: replace Announced "
                << name << " shutting down with new Service but same instance #" << id << ".");
            return unsafe_addAperiodicService(event.service);
        }
        return false;
    }
    SD_ERROR("SDStateMachine::handlePUT found " << D.size() << " duplicate Service(s)!");
    SD_TRACE(ServicesContainer_Printer{D});
    return false;
}

// Starts a search for a name, or rewinds one that is already repeating. A name present in the
// periodic workload is not searched for; such a request ends in the error branch.
bool SDStateMachine::handleGET(ExternalEvent& event)
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    SD_TRACE("SDStateMachine::handleGET");
    SDService& record = *event.service.get();
    const std::string name = quoted(nameOf(record));
    ServicesContainer A, P;
    unsafe_findServices(nameIdentity(record), A, P);
    if (A.empty() && P.empty()) {
        // A search accepts whatever instance and version is offered, hence the Any values.
        setUp(record, SDService::Type::WANTED, SDService::State::INITIAL_WAIT_PHASE, EntryValues::InstanceID_Any);
        record.setMajorVersion(EntryValues::MajorVersion_Any);
        record.setMinorVersion(EntryValues::MinorVersion_Any);
        SD_TRACE("SDStateMachine::handleGET: add " << name << " as new Wanted Service.");
        return unsafe_addAperiodicService(event.service);
    }
    if (P.empty() && A.size() == 1) {
        SDService::Ptr waiting = A.front();
        if (!waiting.isNull() && waiting->getType() == SDService::Type::WANTED) {
            if (waiting->getState() == SDService::State::REPETITION_PHASE) {
                waiting->setState(SDService::State::INITIAL_WAIT_PHASE);
                SD_TRACE("SDStateMachine::handleGET: reset Wanted " << name << " to initial.");
                // The queue is keyed by time and a multimap key cannot be changed in place, so the
                // rewound record is taken out and inserted again. The add is the left operand
                // below so that it runs even if the removal reported a failure.
                const bool removed = unsafe_removeAperiodicService(waiting);
                return unsafe_addAperiodicService(waiting) && removed;
            }
            // A search still in its initial wait has nothing to rewind, so the repeated request
            // changes nothing and is not logged as an error.
            if (waiting->getState() != SDService::State::ONCE) {
                return false;
            }
        }
    }
    SD_ERROR("SDStateMachine::handleGET found " << A.size() << " aperiodic Services in unexpected State x Type!");
    SD_TRACE(ServicesContainer_TypeAndStatePrinter{A});
    if (!(P.empty() && A.size() == 1)) {
        SD_ERROR("SDStateMachine::handleGET found " << P.size() << " periodic Services in unexpected State x Type!");
        SD_TRACE(ServicesContainer_TypeAndStatePrinter{P});
    }
    return false;
}

// Works through the periodic matches and then the aperiodic ones, because an offer in its main
// phase may also have an answer queued. A failure is remembered in result but does not keep the
// remaining records from being handled.
bool SDStateMachine::handleDELETE(ExternalEvent& event)
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    SD_TRACE("SDStateMachine::handleDELETE");
    ServicesContainer A, P;
    unsafe_findByUuid(event.localUuid, A, P);
    bool result = true;
    if (!P.empty()) {
        SDService::Ptr record = P.front();
        // A second delete during SHUTDOWN_PHASE fails this test and returns false, so a withdrawal
        // under way is not started anew.
        if (P.size() == 1 && record->getState() == SDService::State::MAIN_PHASE) {
            const WexaServiceDescription& d = record->getWexaDescription();
            SD_NOTICE("SD Announcement of Service " << d.getUri() << " (" << d.getName() << " v"
                                                    << record->getMajorVersion_AsUnsigned() << "."
                                                    << record->getMinorVersion()
                                                    << ".X) stopped, due to removal by ServiceRegistry.");
            SD_TRACE("SDStateMachine::handleDELETE: set Announced " << quoted(d.getName()) << " to shutdown.");
            if (record->getType() == SDService::Type::DISCOVERED) {
                // Expires on the next periodic tick, which tells the registry.
                record->setTTL(0);
            } else {
                // The offer stays in the periodic workload because other nodes still have to be
                // told. In SOME/IP-SD an offer with TTL 0 is a withdrawal.
                record->setState(SDService::State::SHUTDOWN_PHASE);
                record->setTTL(0);
            }
        } else {
            SD_ERROR("SDStateMachine::handleDELETE found " << P.size()
                                                           << " periodic Services in unexpected State x Type!");
            SD_TRACE(ServicesContainer_TypeAndStatePrinter{P});
            result = false;
        }
    }
    if (!A.empty()) {
        bool unexpected = false;
        // A is a list of its own, so removing records from the workload inside the loop does not
        // disturb the iteration.
        for (SDService::Ptr record : A) {
            if (record.isNull() || record->getType() != SDService::Type::ANNOUNCED) {
                unexpected = true;
                continue;
            }
            const std::string name = quoted(nameOf(*record));
            const SDService::State::State_t state = record->getState();
            // An answer still owed to a find is dropped, not withdrawn: sent now, it would
            // announce a service that is going away.
            if (state == SDService::State::ONCE) {
                SD_TRACE("SDStateMachine::handleDELETE: remove Announced|once " << name << " with instance #"
                                                                                << record->getInstanceId() << ".");
                // The removal is the left operand so that it also runs when result is already
                // false.
                result = unsafe_removeAperiodicService(record) && result;
            } else if (state == SDService::State::INITIAL_WAIT_PHASE || state == SDService::State::REPETITION_PHASE) {
                // Other nodes may have heard this offer already, so dropping it would leave them
                // with a stale entry. It moves to the periodic workload and is withdrawn there
                // like an offer from the main phase.
                record->setState(SDService::State::SHUTDOWN_PHASE);
                record->setTTL(0);
                SD_TRACE("SDStateMachine::handleDELETE: move Announced " << name
                                                                         << " from initial|repetition to shutdown.");
                const bool added = unsafe_addPeriodicService(record);
                result = unsafe_removeAperiodicService(record) && added && result;
            } else {
                SD_ERROR("SDStateMachine::handleDELETE found aperiodic Service " << name
                                                                                 << " in unexpected State x Type!");
                SD_TRACE(": " << state << " x " << record->getType());
                result = false;
            }
        }
        if (A.size() > 2 || unexpected) {
            SD_ERROR("SDStateMachine::handleDELETE found " << A.size()
                                                           << " aperiodic Services in unexpected State x Type!");
            SD_TRACE(ServicesContainer_TypeAndStatePrinter{A});
            result = false;
        }
    }
    if (!result) {
        SD_ERROR("SD failed to delete Service with local UUID " << quoted(event.localUuid) << ", none found!");
    }
    return result;
}

// Counts by walking the workload, so no separate counter has to be kept in step with additions and
// removals. The new record is not counted yet, hence >=: a node with 255 services may add one
// more, a node with 256 may not, and with 1024 known in total even a node without any is refused.
bool SDStateMachine::unsafe_roomForDiscovered(const SDService& record) const
{
    const Poco::Net::IPAddress& node = record.getWexaDescription().getIpAddress();
    size_t known = 0;
    size_t ofNode = 0;
    for (const SDService::Ptr& r : m_periodicWorkload) {
        if (!r.isNull() && r->getType() == SDService::Type::DISCOVERED) {
            ++known;
            if (r->getWexaDescription().getIpAddress() == node) {
                ++ofNode;
            }
        }
    }
    if (known >= MaxDiscoveredServices) {
        SD_WARNING("SDStateMachine::handleOFFER: " << known << " services of other nodes known already, "
                                                   << quoted(nameOf(record)) << " refused.");
        return false;
    }
    if (ofNode >= MaxDiscoveredPerNode) {
        SD_WARNING("SDStateMachine::handleOFFER: " << ofNode << " services of node " << quoted(node.toString())
                                                   << " known already, " << quoted(nameOf(record)) << " refused.");
        return false;
    }
    return true;
}

// The registry is told before the record is stored because it supplies the local UUID through the
// payload. That id must be set by the time the record is listed: handleDELETE finds the record by
// it, and handleSTOPOFFER reports it when the service goes.
bool SDStateMachine::unsafe_storeDiscovered(SDService::Ptr service, uint16_t instanceId)
{
    SDService& record = *service.get();
    // Tested here as well as in handleOFFER, so the limits hold for a caller that did not ask
    // beforehand.
    if (!unsafe_roomForDiscovered(record)) {
        return false;
    }
    setUp(record, SDService::Type::DISCOVERED, SDService::State::MAIN_PHASE, instanceId);
    Payload payload(Payload::SERVICE_DISCOVERED, &service->getWexaDescription());
    m_sdHub.notifyServiceRegistry(payload);
    if (payload.getLocalUuid().empty()) {
        SD_ERROR("Failed to handle OFFER_SERVICE due Service Registry Notification not returning a UUID!");
        return false;
    }
    record.setLocalUuid(payload.getLocalUuid());
    return unsafe_addPeriodicService(service);
}

// Returns true only when a new record was stored. The workload lock is held throughout, so the
// matches in A and P stay valid while the check and the registry are asked.
bool SDStateMachine::handleOFFER(ExternalEvent& event)
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    SD_TRACE("SDStateMachine::handleOFFER");
    SDService& record = *event.service.get();
    const std::string name = quoted(nameOf(record));
    ServicesContainer A, P;
    unsafe_findServices(nameIdentity(record), A, P);
    // Every path below that would store the record asks the check first.
    auto authorised = [&] {
        if (!unsafe_roomForDiscovered(record)) {
            return false;
        }
        if (checkCapabilities(record.getWexaDescription())) {
            return true;
        }
        SD_WARNING("handleOFFER: adding " << name << " not authorized.");
        return false;
    };
    if (A.empty() && P.empty()) {
        if (!authorised() || !unsafe_storeDiscovered(event.service, 1)) {
            return false;
        }
        SD_TRACE("SDStateMachine::handleOFFER: add " << name << " as new Service.");
        return true;
    }
    if (P.empty() && A.size() == 1) {
        SDService::Ptr waiting = A.front();
        if (waiting.isNull() || waiting->getType() != SDService::Type::WANTED
            || waiting->getState() == SDService::State::ONCE) {
            return false;
        }
        // The search is removed only after this test, so an offer refused here leaves it running.
        if (!authorised()) {
            return false;
        }
        unsafe_removeAperiodicService(waiting);
        if (!unsafe_storeDiscovered(event.service, 1)) {
            return false;
        }
        SD_TRACE("SDStateMachine::handleOFFER: replace Wanted " << name << " with new Service.");
        return true;
    }
    if (!P.empty()) {
        ServicesContainer D;
        SDServiceLookup::getDuplicates(P, addressIdentity(record), D);
        if (D.empty()) {
            // P can hold local offers of the same name too, and ids are counted across both kinds:
            // with a local #1 and a discovered #2, the new service becomes #3.
            const uint16_t id = nextInstanceID(SDServiceLookup::findHighestInstanceID(P, 0));
            if (!authorised() || !unsafe_storeDiscovered(event.service, id)) {
                return false;
            }
            SD_TRACE("SDStateMachine::handleOFFER: add Discovered " << name << " as new Service instance #" << id
                                                                    << ".");
            return true;
        }
        SDService::Ptr known = D.front();
        // The match may also be a local offer, since the search covers both types. Such a record
        // is left untouched and the received offer is only logged.
        if (known->getType() == SDService::Type::DISCOVERED && known->getState() == SDService::State::MAIN_PHASE) {
            // A repeated offer from a known endpoint renews the TTL alone; neither the check nor
            // the registry is asked again. The result is false because no record was added.
            known->setTTL(record.getTTL());
            SD_TRACE("SDStateMachine::handleOFFER: re-set TTL of Discovered " << name << " with instance #"
                                                                              << known->getInstanceId() << ".");
            return false;
        }
        SD_ERROR("SDStateMachine::handleOFFER found " << D.size() << " duplicate Service(s)!");
        SD_TRACE(ServicesContainer_Printer{D});
        return false;
    }
    SD_ERROR("SDStateMachine::handleOFFER found " << A.size() << " aperiodic Services in unexpected State x Type!");
    SD_TRACE(ServicesContainer_TypeAndStatePrinter{A});
    SD_ERROR("SDStateMachine::handleOFFER found " << P.size() << " periodic Services in unexpected State x Type!");
    SD_TRACE(ServicesContainer_TypeAndStatePrinter{P});
    return false;
}

// Queues answers to another node's search. The find is matched by name, so several local instances
// in their main phase can each get an answer. An unknown name is no error and returns true.
bool SDStateMachine::handleFIND(ExternalEvent& event)
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    SD_TRACE("SDStateMachine::handleFIND");
    SDService& record = *event.service.get();
    const std::string name = quoted(nameOf(record));
    ServicesContainer A, P;
    unsafe_findServices(nameIdentity(record), A, P);
    if (A.empty() && P.empty()) {
        SD_TRACE("SD received FIND_SERVICE for " << name << ", which is unknown.");
        return true;
    }
    bool result = false;
    for (SDService::Ptr offered : P) {
        if (offered->getType() != SDService::Type::ANNOUNCED) {
            continue;
        }
        if (offered->getState() == SDService::State::MAIN_PHASE) {
            // One owed answer per offer at a time: a burst of finds must not
            // queue an answer each.
            ServiceIdentity same = addressIdentity(*offered);
            // With the id added, an answer owed for another instance does not count for this one.
            same.instanceID = offered->getInstanceId();
            const bool owed = std::any_of(A.begin(), A.end(), [&](const SDService::Ptr& pending) {
                return pending->getState() == SDService::State::ONCE && SDServiceLookup::doesServiceMatch(same, pending);
            });
            if (owed) {
                SD_TRACE("SD received FIND_SERVICE for " << name << ", an answer is already due.");
                result = true;
                continue;
            }
            // The ONCE state goes to a copy. Set on the offer itself, it would end that record's
            // main phase while it still sits in the periodic workload.
            SDService::Ptr answer = new SDService(*offered);
            answer->setState(SDService::State::ONCE);
            SD_TRACE("SDStateMachine::handleFIND: add " << name << " #" << answer->getInstanceId()
                                                        << " as new Announced|once.");
            result = unsafe_addAperiodicService(answer);
        } else if (offered->getState() == SDService::State::SHUTDOWN_PHASE) {
            // No answer is queued during a withdrawal, yet the find counts as handled.
            SD_TRACE("SD received FIND_SERVICE for " << name << ", which is in shutdown.");
            result = true;
        }
    }
    if (result) {
        return true;
    }
    SD_ERROR("SDStateMachine::handleFIND found " << A.size() << " aperiodic Services in unexpected State x Type!");
    SD_TRACE(ServicesContainer_TypeAndStatePrinter{A});
    SD_ERROR("SDStateMachine::handleFIND found " << P.size() << " periodic Services in unexpected State x Type!");
    SD_TRACE(ServicesContainer_TypeAndStatePrinter{P});
    return false;
}

// Handles another node's withdrawal. A name with no discovered record returns true, as there is
// nothing left to remove.
bool SDStateMachine::handleSTOPOFFER(ExternalEvent& event)
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    SD_TRACE("SDStateMachine::handleSTOPOFFER");
    SDService& record = *event.service.get();
    ServiceIdentity byName = nameIdentity(record);
    // Limits the search to services of other nodes, so a received withdrawal cannot select a local
    // offer.
    byName.type = SDService::Type::DISCOVERED;
    ServicesContainer A, P;
    unsafe_findServices(byName, A, P);
    if (A.empty() && P.empty()) {
        return true;
    }
    bool result = false;
    if (!P.empty()) {
        // Only the endpoint that offered a service may withdraw it: a
        // withdrawal naming another address, port or protocol removes
        // nothing, also when the name has a single instance.
        ServiceIdentity byAddress = addressIdentity(record);
        byAddress.type = SDService::Type::DISCOVERED;
        ServicesContainer D;
        SDServiceLookup::getDuplicates(P, byAddress, D);
        if (D.empty()) {
            SD_ERROR("SDStateMachine::handleSTOPOFFER found " << D.size() << " duplicate Service(s)!");
            SD_TRACE(ServicesContainer_TypeAndStatePrinter{D});
        } else {
            SDService::Ptr target = D.front();
            const std::string name = quoted(nameOf(*target));
            if (target->getState() == SDService::State::MAIN_PHASE) {
                // The registry is told after the removal, so the workload no longer holds the
                // service when the news goes out.
                Payload payload(Payload::SERVICE_GONE, target->getWexaDescription().getLocalUuid());
                unsafe_removePeriodicService(target);
                SD_TRACE("SDStateMachine::handleSTOPOFFER: remove Discovered|main " << name << " with instance #"
                                                                                    << target->getInstanceId() << ".");
                m_sdHub.notifyServiceRegistry(payload);
                result = true;
            } else {
                SD_ERROR("SDStateMachine::handleSTOPOFFER found periodic Service " << name
                                                                                   << " in unexpected State x Type!");
                SD_TRACE(": " << target->getState() << " x " << target->getType());
            }
        }
    }
    // handleOFFER stores discovered records in the periodic workload, so a match here is
    // unexpected. It is logged without changing the result.
    if (!A.empty()) {
        SD_ERROR("SDStateMachine::handleSTOPOFFER found " << A.size()
                                                          << " aperiodic Service(s) in unexpected State x Type!");
        SD_TRACE(ServicesContainer_TypeAndStatePrinter{A});
    }
    return result;
}

// Withdraws the local offers of the periodic workload in one pass. Each is sent through the hub
// right here and not left to later ticks, because stop() ends the workers next. Records of other
// nodes stay in the list.
bool SDStateMachine::removeAllAnnouncedServices()
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    for (auto it = m_periodicWorkload.begin(); it != m_periodicWorkload.end();) {
        SDService::Ptr record = *it;
        if (record.isNull() || record->getType() != SDService::Type::ANNOUNCED) {
            ++it;
            continue;
        }
        const WexaServiceDescription& d = record->getWexaDescription();
        SD_NOTICE("SD Announcement of Service " << d.getUri() << " (" << d.getName() << " v"
                                                << record->getMajorVersion_AsUnsigned() << "."
                                                << record->getMinorVersion()
                                                << ".X) stopped, due to shutdown of ServiceRegistry.");
        // Has to precede announce(), because the zero TTL is what makes the entry a withdrawal.
        record->setTTL(0);
        record->setState(SDService::State::REMOVED);
        m_sdHub.announce(record);
        // erase() returns the following position, so this branch must not advance the iterator as
        // the skipping branch does.
        it = m_periodicWorkload.erase(it);
    }
    return true;
}

void SDStateMachine::start()
{
    SD_DEBUG("SDStateMachine::start");
    // Set before the workers are set going, so a tick that fires at once already finds the machine
    // running.
    m_running = true;
    m_aperiodicWorker.update();
    m_periodicWorker.start();
}

void SDStateMachine::stop()
{
    SD_DEBUG("SDStateMachine::stop");
    // The flag is cleared first, so isRunning() already reports false while the withdrawals are
    // sent.
    m_running = false;
    removeAllAnnouncedServices();
    // Both timers are stopped without the workload lock: a tick waiting
    // for it would otherwise never end.
    m_periodicWorker.stop();
    m_aperiodicWorker.stop();
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
