/*
 * Turns the calls of the package management interface into futures, along two paths. Queries,
 * session starts, data blocks and a cancel ask the manager on the calling thread and return a
 * future that is already settled. Installing, committing, closing and ending a transfer take a
 * place in the queue through on_workers, which returns a future that the task's Worker_reply
 * settles later, even if the task is destroyed unrun. Status events travel from the manager
 * through State_changed_observer into the atomic status and out as the CurrentStatus event. Tasks
 * and the observer point back at the service, so the destructor cuts these ties before the members
 * go.
 */
#include "service/ucm_service.h"

#include <exception>
#include <future>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "ara/log/logging.h"
#include "oz/com/connector/caller.h"
#include "service/client_key.h"
#include "service/install_log.h"
#include "service/log_throttle.h"
#include "service/service_error.h"

namespace ara::ucm::service {

namespace {

using Method_mode = oz::com::cpp_binding::Method_call_processing_mode;

// The promise is local and gone on return, but the state it shares with the future keeps the
// value, so the caller gets a future that is ready at once.
template <typename T>
nx::com::Future<T> ready(T value)
{
    nx::com::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

// A separate overload because a void promise is settled by set_value without an argument.
nx::com::Future<void> ready()
{
    nx::com::Promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

// T appears only in the return type and cannot be deduced, so callers name it, as in
// failed<void>(...). The error surfaces when the client calls get() on the future.
template <typename T>
nx::com::Future<T> failed(std::exception_ptr error)
{
    nx::com::Promise<T> promise;
    promise.set_exception(std::move(error));
    return promise.get_future();
}

// Logs prefix + code text when error logging is on; answers the error.
std::exception_ptr service_error(Log_throttle& throttle, Result_code code, const std::string& prefix)
{
    // The mapped code serves both the log text and the exception, so the log names the same
    // failure the client receives. An empty prefix silences the log but not the error.
    const std::uint8_t mapped = failure_code_of(code);
    if (!prefix.empty() && ara::log::IsLogEnabled(ara::log::LogLevel::kError)) {
        log_failure(throttle, prefix + describe_failure(mapped));
    }
    return std::make_exception_ptr(make_failure(mapped));
}

// What is neither a result code nor an application error still reaches the
// client as an error, never as a missing reply.
std::exception_ptr unexpected_error(Log_throttle& throttle, const std::string& prefix, const std::exception& error)
{
    // Two log entries are offered here: this one carries the exception's own text, the one in
    // service_error the general code's text. The client receives just the general code.
    log_failure(throttle, prefix + "unexpected failure: " + error.what());
    return service_error(throttle, Result_code::general_error, prefix);
}

// Runs a transfer step; an application error from below is logged with the
// prefix (its code at the method's position) and handed on unchanged.
template <typename Output, typename Call>
nx::com::Future<Output> transfer(Log_throttle& throttle, const char* prefix, std::size_t position, Call&& call)
{
    try {
        // Braces build the method's one-field output from the manager's result, so a new transfer
        // method needs no code of its own here.
        return ready<Output>(Output{call()});
    } catch (const UCMServiceFailed& error) {
        // UCMServiceFailed has twelve code fields, and each transfer method reports in its own
        // one. The position counts from 1: TransferStart passes 12, which reads codes[11], that is
        // error_code_12. A position outside 1 to 12 would read past the array.
        const std::uint8_t codes[] = {error.error_code_1, error.error_code_2,  error.error_code_3,
                                      error.error_code_4, error.error_code_5,  error.error_code_6,
                                      error.error_code_7, error.error_code_8,  error.error_code_9,
                                      error.error_code_10, error.error_code_11, error.error_code_12};
        log_failure(throttle, prefix + describe_failure(codes[position - 1]));
        // Hands on the exception being handled with all its codes, where building a new one from
        // the logged code would lose the position.
        return failed<Output>(std::current_exception());
    } catch (const std::exception& error) {
        return failed<Output>(unexpected_error(throttle, prefix, error));
    }
}

// Puts all entries on one line, each closed by a bar: level 2 with message "ok" gives " log level:
// 2, message: ok |". An empty list gives an empty string.
std::string entries_text(const std::vector<LogEntry>& entries)
{
    std::ostringstream text;
    for (const auto& entry : entries) {
        // The cast makes the stream print a number, where an eight-bit value would come out as a
        // character.
        text << " log level: " << static_cast<unsigned>(entry.level) << ", message: " << entry.message << " |";
    }
    return text.str();
}

// The same layout for software records: "app" at "1.0" gives " name: app, version: 1.0 |".
std::string records_text(const std::vector<SoftwareVersion>& records)
{
    std::ostringstream text;
    for (const auto& record : records) {
        text << " name: " << record.name << ", version: " << record.version << " |";
    }
    return text.str();
}

// The reply of a request answered from the workers: completed exactly
// once, and with an error when the task is dropped before it ran, so the
// client is never left waiting for an answer that cannot come.
template <typename T>
class Worker_reply {
public:
    // Keeps the pointer to the text, not a copy. The text must outlive the reply, which the string
    // literals passed by the handlers do.
    Worker_reply(const char* dropped_text, std::shared_ptr<Log_throttle> throttle)
        : dropped(dropped_text), failures(std::move(throttle))
    {}
    // A copy would carry its own completed flag, and two destructors could then both try to
    // answer. The reply is shared through a shared_ptr instead.
    Worker_reply(const Worker_reply&) = delete;
    Worker_reply& operator=(const Worker_reply&) = delete;
    ~Worker_reply()
    {
        // Reached with completed still false when the task was destroyed before it answered, as
        // when its connection ended or the pool gave it up at its stop.
        if (!completed) {
            // A client that hangs up drops its queued requests at will.
            log_failure(*failures, dropped);
            promise.set_exception(std::make_exception_ptr(make_failure(1)));
        }
    }
    nx::com::Future<T> future() { return promise.get_future(); }
    // Answers with `error` instead of running.
    void refuse(std::exception_ptr error)
    {
        // Set before the promise is touched, so that the destructor does not settle the promise a
        // second time, which would throw.
        completed = true;
        promise.set_exception(std::move(error));
    }
    // Hands on the answer of a ready future.
    void complete(nx::com::Future<T> answer)
    {
        completed = true;
        // get() rethrows what the answer failed with. Catching everything passes any type of
        // exception on to the client and keeps it out of the worker.
        try {
            // A void answer has no value to hand on, but get() must still be called, or its
            // failure would be reported as success.
            if constexpr (std::is_void_v<T>) {
                answer.get();
                promise.set_value();
            } else {
                promise.set_value(answer.get());
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }

private:
    const char* dropped;
    // Shared ownership, because a reply may be destroyed by the consumer-end handler after the
    // service itself has gone.
    std::shared_ptr<Log_throttle> failures;
    nx::com::Promise<T> promise;
    bool completed = false;
};

// A consumer process counts as one client however many connections it
// makes, and the processes of one user count together; a caller of unknown
// process is told apart by its connection.
Client client_of(const oz::com::connector::Caller* caller)
{
    // No caller gives an empty client; on_workers then depends on the fresh number it passes to
    // client_key to tell such requests apart.
    if (caller == nullptr) {
        return {};
    }
    // The process stays empty unless the identity is a posix one, so a caller of another kind is
    // left with its connection alone.
    Client client{std::nullopt, caller->connection};
    if (caller->identity.kind == oz::com::Identity::Kind::posix) {
        client.process = oz::plk::peers::Peer{static_cast<uid_t>(caller->identity.posix.user_id),
                                              static_cast<pid_t>(caller->identity.posix.process_id)};
    }
    return client;
}

} // namespace

// The manager raises events of several kinds through one interface. The cast yields null for those
// that are no status change, and they are ignored.
void State_changed_observer::update(const std::shared_ptr<Event_data>& data)
{
    // An own reference keeps the event alive while its status is read, even if the caller's
    // pointer is reset meanwhile.
    const std::shared_ptr<Event_data> kept = data;
    if (const auto* changed = dynamic_cast<const State_changed_event_data*>(kept.get())) {
        service->set_current_status(changed->status);
    }
}

// The order matters: workers first, then the observer and the Get handler, then the first
// published status, then the consumer-end handler, and the manager's resume last.
Ucm_service::Ucm_service(std::shared_ptr<Service_manager> service_manager, const std::string& instance)
    : PackageManagementSkeleton(instance, Method_mode::event), manager(std::move(service_manager))
{
    // With three workers, one can hold a running installation while two more requests wait on the
    // manager; further ones stay in the queue and count against its bound.
    pool->start(3);
    manager->attach_observer(std::make_unique<State_changed_observer>(*this));
    // Answers a client's read of the field from the atomic, so it needs no lock and does not wait
    // for the workers.
    CurrentStatus.RegisterGetHandler([this] {
        return ready(status.load() != 0 ? events::CurrentStatusEventDataType::BUSY
                                        : events::CurrentStatusEventDataType::READY);
    });
    publish_status();
    // A client's sessions and its queued requests go with its connection:
    // nobody reads their answers any more. The handler holds the manager and
    // the pool, not this object, so a notice under way outlives neither.
    impl().dispatcher->set_consumer_end_handler(
        [manager = manager, pool = pool](const oz::com::connector::Caller& caller) {
            // Dropping destroys the tasks, and with each its reply, which logs the drop and
            // settles the future with an error. The queue is cleared before the manager hears of
            // the connection's end.
            if (const std::size_t dropped = pool->drop(caller.connection); dropped != 0) {
                ara::log::LogInfo() << "Ucm_service: " << dropped
                                    << " queued requests dropped: their client's connection ended";
            }
            manager->client_gone(caller.connection);
        });
    // Comes last so that status events raised by the resumed update find the observer attached and
    // the field published.
    manager->resume();
}

Ucm_service::~Ucm_service()
{
    // An empty handler replaces the one set in the constructor, so later connection ends no longer
    // reach the manager and the pool from here.
    impl().dispatcher->set_consumer_end_handler({});
    // No status event may reach this object once it goes.
    manager->detach_observer(status_observer_name);
    // Queued tasks capture this object, so the pool must be stopped while the members still exist.
    // Releasing the pointer would not be enough, since a notice under way may share the pool.
    // Tasks dropped by the stop answer through their Worker_reply.
    pool->stop();
}

void Ucm_service::set_current_status(std::uint8_t value)
{
    // Stored before publishing, because publish_status reads the atomic and not the argument.
    status.store(value);
    ara::log::LogInfo() << "current status event: " << (value != 0 ? "BUSY" : "READY");
    publish_status();
}

void Ucm_service::publish_status()
{
    // Clients see two states where the service keeps a number: 0 is READY, any other value BUSY.
    // After a successful installation the status is 2, so clients read BUSY until the session is
    // closed.
    CurrentStatus.Update(status.load() != 0 ? events::CurrentStatusEventDataType::BUSY
                                            : events::CurrentStatusEventDataType::READY);
}

// Refusals come back as a settled future, not as an exception, so handlers return the result
// unchanged whether the request was queued or turned away.
template <typename T, typename Answer>
nx::com::Future<T> Ucm_service::on_workers(const char* prefix, const char* dropped, Answer answer)
{
    // Read here, on the thread that serves the call; on a worker the current caller would no
    // longer be this one.
    const auto* caller = oz::com::connector::current_caller();
    // Shared between this function and the task. If post refuses and destroys the task, the
    // reference here still allows busy() to answer. Once the task is queued and this function has
    // returned, the task's reference is the last, so dropping the task settles the future.
    auto reply = std::make_shared<Worker_reply<T>>(dropped, failures);
    auto future = reply->future();
    const auto busy = [&](const std::string& why) {
        log_failure(*failures, std::string(prefix) + why);
        // The client sees code 4, the same answer as for a request that does not fit the
        // installer's state.
        reply->refuse(std::make_exception_ptr(make_failure(failure_code_of(Result_code::invalid_installer_state))));
    };
    // Counted and taken in one step; a queued request is never handed to
    // another client to make room.
    auto admission = queue_places.take(client_key(client_of(caller), ++unnamed_callers),
                                       oz::plk::peers::Room::free_only);
    if (!admission) {
        // Tells in the log which of three limits was hit: the process's share, its user's share or
        // the whole queue. The client's answer is the same for all three.
        busy(admission.refusal == oz::plk::peers::Refusal::process_full
                 ? "the client holds its share of the workers' queue, " +
                       std::to_string(queue_places.limits().per_process)
                 : admission.refusal == oz::plk::peers::Refusal::user_full
                 ? "the client's user holds its share of the workers' queue, " +
                       std::to_string(queue_places.limits().per_user)
                 : "the workers' queue holds " + std::to_string(mt::max_queued_tasks));
        return future;
    }
    // Given back when a worker takes the task, or with the task when it is
    // dropped unrun or refused.
    auto place = std::make_shared<oz::plk::peers::Place>(std::move(*admission.place));
    // Connection 0 stands for an unknown caller; the pool does not drop such tasks when some
    // connection ends.
    if (!pool->post(caller != nullptr ? caller->connection : 0,
                    [reply, place, answer = std::move(answer)]() mutable {
                        // Released before the work starts, since a place counts waiting requests
                        // only. Held any longer, a long installation would use up part of its
                        // client's share while it runs.
                        place->release();
                        reply->complete(answer());
                    })) {
        // A place does not guarantee the post: the pool may have stopped or its queue be full. The
        // place goes back when the last reference to it ends with this function.
        busy("the workers' queue holds " + std::to_string(mt::max_queued_tasks) + " or has stopped");
    }
    return future;
}

// Runs the call on the current thread, be it a worker's or, for CancelUpdate, the runtime's. Both
// a bad result code and an exception end up in the returned future.
template <typename Call>
nx::com::Future<void> Ucm_service::answer_of(const char* prefix, const char* done_line, Call&& call)
{
    try {
        return answer_code(call(), prefix, done_line);
    } catch (const std::exception& error) {
        return failed<void>(unexpected_error(*failures, prefix, error));
    }
}

nx::com::Future<void> Ucm_service::answer_code(Result_code code, const char* prefix, const char* done_line)
{
    // A code other than success is logged with the prefix and becomes the client's exception;
    // done_line is logged on success alone.
    if (code != Result_code::success) {
        return failed<void>(service_error(*failures, code, prefix));
    }
    ara::log::LogDebug() << done_line;
    return ready();
}

// Answered on the calling thread, so a new session can be opened during an installation. The
// session is started for the caller's client, whose connection's end is later told to the manager
// through client_gone.
nx::com::Future<PackageManagement::Start::Output> Ucm_service::Start()
{
    // A refusal at the bound is logged by the manager, once per run of them.
    const std::uint32_t id = manager->start_session(client_of(oz::com::connector::current_caller()));
    ara::log::LogInfo() << "Ucm_service: start session, ID " << id;
    ara::log::LogDebug() << "Ucm_service: start session: output: ID: " << id;
    return ready(PackageManagement::Start::Output{id});
}

nx::com::Future<PackageManagement::TransferStart::Output> Ucm_service::TransferStart(const std::uint32_t& id,
                                                                                    const std::uint32_t& size)
{
    ara::log::LogInfo() << "Ucm_service: start transfer, session ID " << id;
    using Output = PackageManagement::TransferStart::Output;
    // Position 12 is the field in which this method's failures are carried, so the log text is
    // taken from error_code_12.
    return transfer<Output>(*failures, "Ucm_service::TransferStart: error ", 12, [&] {
        const auto result = manager->transfer_start(id, size);
        ara::log::LogInfo() << "Ucm_service: start transfer: output: " << describe(result);
        return result;
    });
}

nx::com::Future<PackageManagement::TransferData::Output>
Ucm_service::TransferData(const std::uint32_t& id, const std::vector<std::uint8_t>& data,
                          const std::uint32_t& block_counter)
{
    // One heartbeat per 255 blocks: counters 255, 510 and so on log a line, those between them do
    // not.
    if (block_counter % 255 == 0) {
        ara::log::LogDebug() << "Ucm_service: data transfer heartbeat, session ID " << id;
    }
    using Output = PackageManagement::TransferData::Output;
    return transfer<Output>(*failures, "Ucm_service::TransferData: error ", 10, [&] {
        const auto result = manager->transfer_data(id, data, block_counter);
        // Logs the first block and each result other than success; a long transfer would otherwise
        // write one line per block.
        if (result != TransferDataResult::kSuccess || block_counter == 1) {
            ara::log::LogInfo() << "Ucm_service: data transfer: output: " << describe(result);
        }
        return result;
    });
}

nx::com::Future<PackageManagement::TransferExit::Output> Ucm_service::TransferExit(const std::uint32_t& id)
{
    ara::log::LogInfo() << "Ucm_service: transfer done, session ID " << id;
    using Output = PackageManagement::TransferExit::Output;
    // Its phase move waits for a running installation step.
    return on_workers<Output>("Ucm_service::TransferExit: error ",
                              "Ucm_service::TransferExit: error request dropped before it ran", [this, id] {
        // The outer lambda copies id, because the parameter is a reference that may be gone when a
        // worker runs the task. The inner one may capture by reference, as it runs before the
        // outer one returns.
        return transfer<Output>(*failures, "Ucm_service::TransferExit: error ", 11, [&] {
            const auto result = manager->transfer_exit(id);
            ara::log::LogInfo() << "Ucm_service: transfer done: output: " << describe(result);
            return result;
        });
    });
}

nx::com::Future<void> Ucm_service::InstallUpdate(const std::uint32_t& id)
{
    ara::log::LogInfo() << "Ucm_service: install update, session ID " << id;
    // Done on the calling thread before queueing, so the progress is already reset while the
    // request still waits for a worker.
    manager->reset_progress(id);
    return on_workers<void>("Ucm_service::InstallUpdate: error ",
                            "Ucm_service::InstallUpdate: error installation dropped before it ran", [this, id] {
        return answer_of("Ucm_service::InstallUpdate: error ", "Ucm_service: install update: output: void", [&] {
            // Installs only if the preparation succeeded; otherwise the preparation's own code
            // becomes the answer. Both run in one task, so no other queued request of this client
            // has to be waited for between them.
            const Result_code result = manager->preprocess_update(id);
            return result == Result_code::success ? manager->install_update(id) : result;
        });
    });
}

nx::com::Future<void> Ucm_service::CommitUpdate(const std::uint32_t& id)
{
    ara::log::LogInfo() << "Ucm_service: commit update, session ID " << id;
    // Waits for a running installation step.
    return on_workers<void>("Ucm_service::CommitUpdate: error ",
                            "Ucm_service::CommitUpdate: error request dropped before it ran", [this, id] {
        // A commit that comes before the new software runs is answered with code 4.
        return answer_of("Ucm_service::CommitUpdate: error ", "Ucm_service: commit update: output: void",
                         [&] { return manager->commit_update(id); });
    });
}

nx::com::Future<void> Ucm_service::CancelUpdate(const std::uint32_t& id)
{
    ara::log::LogInfo() << "Ucm_service: cancel update";
    // Not sent to the workers: queued behind the installation it is meant to stop, a cancel could
    // come too late.
    return answer_of("Ucm_service::CancelUpdate: error ", "Ucm_service: cancel update: output: void",
                     [&] { return manager->cancel_update(id); });
}

nx::com::Future<void> Ucm_service::Close(const std::uint32_t& id)
{
    ara::log::LogInfo() << "Ucm_service: close session, ID " << id;
    // Waits for a running installation step.
    return on_workers<void>("Ucm_service::Close: error ", "Ucm_service::Close: error request dropped before it ran",
                            [this, id] {
        // Closing after an installation that was not committed rolls it back. A second close of
        // the same session finds nothing and answers code 3.
        return answer_of("Ucm_service::Close: error ", "Ucm_service: close session: output: void",
                         [&] { return manager->close_session(id); });
    });
}

nx::com::Future<PackageManagement::GetInstallationResult::Output>
Ucm_service::GetInstallationResult(const std::uint32_t& id)
{
    ara::log::LogDebug() << "Ucm_service: get installation result, session ID " << id;
    const auto result = static_cast<InstallationResult>(manager->get_installation_result(id));
    ara::log::LogDebug() << "Ucm_service: get installation result: output: " << describe(result);
    return ready(PackageManagement::GetInstallationResult::Output{result});
}

nx::com::Future<PackageManagement::GetProgress::Output> Ucm_service::GetProgress(const std::uint32_t& id)
{
    ara::log::LogDebug() << "Ucm_service: get progress, session ID " << id;
    // A session without progress reads as 255, which lies outside the percentages.
    const std::uint8_t progress = manager->get_progress(id);
    ara::log::LogDebug() << "Ucm_service: get progress: output: " << static_cast<unsigned>(progress) << "%";
    return ready(PackageManagement::GetProgress::Output{progress});
}

nx::com::Future<PackageManagement::GetLog::Output> Ucm_service::GetLog(const std::uint32_t& id)
{
    ara::log::LogDebug() << "Ucm_service: get installation logs, session ID " << id;
    auto entries = manager->get_log(id);
    ara::log::LogDebug() << "Ucm_service: get installation logs: output: size: " << entries.size();
    ara::log::LogVerbose() << "Ucm_service: get installation logs: output: " << entries_text(entries);
    // The entries are moved out last, since both log lines above still read them.
    return ready(PackageManagement::GetLog::Output{std::move(entries)});
}

nx::com::Future<void> Ucm_service::SetLogLevel(const std::uint32_t& id, const std::uint8_t& requested)
{
    ara::log::LogDebug() << "Ucm_service: set installation log level";
    std::uint8_t level = requested;
    try {
        // A level that is not accepted does not fail the call: the reason is logged and level 6 is
        // set in its place.
        level = log::to_log_level(requested);
    } catch (const std::invalid_argument& error) {
        log_failure(*failures, error.what());
        level = 6;
    }
    try {
        // The manager reports an unknown session by throwing. The exception's text is logged, and
        // the client gets the session-not-found failure, code 3.
        manager->set_log_level(id, level);
    } catch (const std::runtime_error& error) {
        log_failure(*failures, error.what());
        return failed<void>(
            service_error(*failures, Result_code::session_not_found_in_memory, "Ucm_service::SetLogLevel: error "));
    }
    ara::log::LogDebug() << "Ucm_service: set installation log level: output: void";
    return ready();
}

nx::com::Future<PackageManagement::GetVersions::Output> Ucm_service::GetVersions()
{
    ara::log::LogDebug() << "Ucm_service: get versions";
    auto records = manager->get_versions();
    ara::log::LogDebug() << "Ucm_service: get versions: output: size: " << records.size();
    ara::log::LogVerbose() << "Ucm_service: get versions: output: " << records_text(records);
    // Moved only after the size and the records have been logged.
    return ready(PackageManagement::GetVersions::Output{std::move(records)});
}

nx::com::Future<PackageManagement::GetExecutables::Output> Ucm_service::GetExecutables(const std::string& name)
{
    ara::log::LogDebug() << "Ucm_service: get executables for cluster " << name;
    // The name is handed to the manager as it came, and the handler adds no error of its own for
    // it.
    auto records = manager->get_executables(name);
    ara::log::LogDebug() << "Ucm_service: get executables: output: size: " << records.size();
    ara::log::LogVerbose() << "Ucm_service: get executables: output: " << records_text(records);
    return ready(PackageManagement::GetExecutables::Output{std::move(records)});
}

} // namespace ara::ucm::service
