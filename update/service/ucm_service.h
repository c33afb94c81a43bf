#pragma once

// The daemon's side of ara::ucm::PackageManagement: each handler logs the
// call, makes one call of the service manager and turns its answer into the
// method's output or UCMServiceFailed. What may wait for a running
// installation step (InstallUpdate, Close, CommitUpdate, TransferExit) runs
// on the service's own workers and is answered when it has ended, so that
// the runtime's threads stay free to answer the other requests meanwhile.
// Such a request waits in the workers' queue for the connection it came
// in: when that connection ends it leaves the queue unrun, and past the
// queue's bound, or past its client's or its client's user's share of it,
// it is refused at once as the busy daemon's "Service not supported". A
// client (told as for sessions, client_key.h) that keeps its requests
// waiting during a long installation step so takes only its share, never
// every other client's place.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/ucm/PackageManagement.h"
#include "oz/plk/peers/peer_table.h"
#include "service/log_throttle.h"
#include "service/publisher.h"
#include "service/service_manager.h"
#include "service/thread_pool.h"

namespace ara::ucm::service {

// The requests waiting for the workers that one client may hold (a user's
// processes together a quarter of the queue's bound): far more than a
// client has sessions, and little enough that its user's other processes
// keep room beside it.
inline constexpr std::size_t max_queued_requests_per_client = 256;

using Skeleton = ara::ucm::skeleton::PackageManagementSkeleton;
namespace pm = ara::ucm;

inline constexpr const char* status_observer_name = "StateMachineChangeObserver";

class Ucm_service final : public Skeleton {
public:
    // The skeleton for the instance, event-driven processing; starts the
    // workers, attaches the status observer and resumes a pending update.
    Ucm_service(std::shared_ptr<Service_manager> manager, const std::string& instance = "ucm");
    ~Ucm_service() override;

    nx::com::Future<void> CancelUpdate(const std::uint32_t& id) override;
    nx::com::Future<void> Close(const std::uint32_t& id) override;
    nx::com::Future<void> CommitUpdate(const std::uint32_t& id) override;
    nx::com::Future<PackageManagement::GetExecutables::Output> GetExecutables(const std::string& name) override;
    nx::com::Future<PackageManagement::GetInstallationResult::Output>
    GetInstallationResult(const std::uint32_t& id) override;
    nx::com::Future<PackageManagement::GetLog::Output> GetLog(const std::uint32_t& id) override;
    nx::com::Future<PackageManagement::GetProgress::Output> GetProgress(const std::uint32_t& id) override;
    nx::com::Future<PackageManagement::GetVersions::Output> GetVersions() override;
    nx::com::Future<void> InstallUpdate(const std::uint32_t& id) override;
    nx::com::Future<void> SetLogLevel(const std::uint32_t& id, const std::uint8_t& level) override;
    nx::com::Future<PackageManagement::Start::Output> Start() override;
    nx::com::Future<PackageManagement::TransferData::Output>
    TransferData(const std::uint32_t& id, const std::vector<std::uint8_t>& data,
                 const std::uint32_t& block_counter) override;
    nx::com::Future<PackageManagement::TransferExit::Output> TransferExit(const std::uint32_t& id) override;
    nx::com::Future<PackageManagement::TransferStart::Output> TransferStart(const std::uint32_t& id,
                                                                            const std::uint32_t& size) override;

    // Called by the status observer for every status event.
    void set_current_status(std::uint8_t status);
    std::uint8_t get_current_status() const { return status.load(); }
    // The requests waiting for a worker: what the workers' bound counts.
    std::size_t queued_requests() const { return pool->queued(); }

private:
    void publish_status();
    // `answer` (which makes a ready future) run on the workers for the
    // calling connection; a task dropped unrun is answered with an error,
    // logging `dropped`, and one the full queue refuses with the busy
    // daemon's error, logged after `prefix`.
    template <typename T, typename Answer>
    nx::com::Future<T> on_workers(const char* prefix, const char* dropped, Answer answer);
    // The result code of `call` as the answer; any other failure below is
    // answered as an error too.
    template <typename Call>
    nx::com::Future<void> answer_of(const char* prefix, const char* done_line, Call&& call);
    nx::com::Future<void> answer_code(Result_code code, const char* prefix, const char* done_line);

    std::shared_ptr<Service_manager> manager;
    std::atomic<std::uint8_t> status{0};
    // The failures callers can repeat, logged at most once a second each;
    // shared with the replies of queued requests, which a consumer's end
    // may drop after this object has gone.
    std::shared_ptr<Log_throttle> failures = std::make_shared<Log_throttle>();
    // The places of the queued requests, each held by its task until a
    // worker takes it or it is dropped unrun; given back safely also after
    // this object has gone.
    oz::plk::peers::Peer_table queue_places{
        oz::plk::peers::quarter_shares(mt::max_queued_tasks, max_queued_requests_per_client)};
    // Fresh keys for callers the runtime names not at all.
    std::atomic<std::uint32_t> unnamed_callers{0};
    // Shared with the consumer-end handler, which drops the gone
    // connection's queued requests.
    std::shared_ptr<mt::Thread_pool> pool = std::make_shared<mt::Thread_pool>();
};

class State_changed_observer final : public Observer {
public:
    explicit State_changed_observer(Ucm_service& owner) : Observer(status_observer_name), service(&owner) {}
    void update(const std::shared_ptr<Event_data>& data) override;

private:
    Ucm_service* service;
};

} // namespace ara::ucm::service
