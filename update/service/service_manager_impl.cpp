#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "ara/log/logging.h"
#include "consistency/location_consistency.h"
#include "daemon/installer_configuration.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "hv/device_finder.h"
#include "installer/installer.h"
#include "pkg/package_verifier.h"
#include "pkg/session.h"
#include "service/install_cancel.h"
#include "service/installer_state_machine.h"
#include "service/log_throttle.h"
#include "service/service_error.h"
#include "service/service_manager.h"
#include "service/session_registry.h"
#include "service/usage_reporting.h"
#include "version/version_manager.h"

namespace ara::ucm::service {

namespace {

using version::Installation_phase;
using P = Installation_phase;
using E = Installer_event;

class Service_manager_impl final : public Service_manager {
public:
    Service_manager_impl(std::shared_ptr<Installer_configuration> config, std::shared_ptr<Installer> installer,
                         bool use_factory, Clock clock);

    std::uint32_t start_session(const Client& client) override;
    void client_gone(std::uint64_t connection) override;
    Result_code close_session(std::uint32_t id) override;
    Result_code preprocess_update(std::uint32_t id) override;
    Result_code install_update(std::uint32_t id) override;
    std::uint8_t get_installation_result(std::uint32_t id) override;
    Result_code cancel_update(std::uint32_t id) override;
    Result_code commit_update(std::uint32_t id) override;
    TransferStartResult transfer_start(std::uint32_t id, std::uint32_t size) override;
    TransferDataResult transfer_data(std::uint32_t id, const std::vector<std::uint8_t>& data,
                                     std::uint32_t block_counter) override;
    TransferExitResult transfer_exit(std::uint32_t id) override;
    std::vector<SoftwareVersion> get_executables(const std::string& cluster) override;
    std::vector<SoftwareVersion> get_versions() override;
    void set_log_level(std::uint32_t id, std::uint8_t level) override;
    std::vector<LogEntry> get_log(std::uint32_t id) override;
    void attach_observer(std::unique_ptr<Observer> observer) override;
    std::unique_ptr<Observer> detach_observer(const std::string& name) override;
    Result_code resume() override;
    std::uint8_t get_progress(std::uint32_t id) override;
    void reset_progress(std::uint32_t id) override;

private:
    // The operation mutex. Sessions that gave up their place take their
    // files along when it is taken and when it is left: an operation in
    // flight (an install may be working on them) holds their removal back
    // until it ends.
    class Operation_lock {
    public:
        explicit Operation_lock(Service_manager_impl& manager);
        ~Operation_lock();
        Operation_lock(const Operation_lock&) = delete;
        Operation_lock& operator=(const Operation_lock&) = delete;

    private:
        Service_manager_impl& manager;
        std::unique_lock<std::mutex> guard;
    };
    // On leaving: the leavers' files go when no operation runs; else the
    // running one takes them when it ends. For Start and TransferStart,
    // which never wait for an installation.
    class Leavers_released {
    public:
        explicit Leavers_released(Service_manager_impl& manager) : manager(manager) {}
        ~Leavers_released();
        Leavers_released(const Leavers_released&) = delete;
        Leavers_released& operator=(const Leavers_released&) = delete;

    private:
        Service_manager_impl& manager;
    };

    Result_code check_session_phase(std::uint32_t id, P expected);
    bool session_exists(std::uint32_t id);
    void remove_session_data(std::uint32_t id);
    // What the session holds on disk and in memory but the committed
    // folder's manifests, which are every committed session's.
    void remove_session_files(std::uint32_t id);
    void remove_routed_images(std::uint32_t id);
    // Under transfer_mutex: a session's expiry and its TransferStart are
    // ordered, so a transfer never opens in a session already taken out.
    void expire_sessions();
    // Under operation_mutex: removes the files of the sessions that gave up
    // their place, but the one whose installation the machine holds.
    void release_leavers() noexcept;
    // Without operation_mutex: releases the leavers unless an operation
    // holds the mutex, which then releases them when it lets go of it.
    void release_leavers_when_free() noexcept;
    Result_code check_locations();
    Result_code run_preprocess(const std::string& path);
    Result_code run_install(const std::string& path);
    Result_code run_finalize();
    Result_code run_rollback(std::uint32_t id);
    // Fires the event with its transaction as one step.
    bool fire(E event, Transaction transaction);
    bool fire(E event);
    Result_code last_result() const;
    std::shared_ptr<Installer_configuration> installer_configuration() const;
    bool new_software_active(bool& stored_path_known);

    std::shared_ptr<Installer_configuration> configuration;
    std::shared_ptr<Installer_state_machine> machine;
    std::shared_ptr<version::Version_manager> versions;
    Session_registry registry;
    // Serialises the operations that move sessions between phases and drive
    // the state machine, so that a transaction set by one request is never
    // fired by another and two installations never share a directory.
    std::mutex operation_mutex;
    // The session whose installation the state machine holds, 0 while it
    // holds none (under operation_mutex). Requests of any other session
    // never move the machine.
    std::uint32_t owner = 0;
    // The cancel of the install from its preprocessing on; a cancel
    // consults it instead of the state machine, whose lock the running
    // install holds.
    const std::shared_ptr<Install_cancel> cancels = std::make_shared<Install_cancel>();
    std::mutex transfer_mutex;
    // Sessions that gave up their place, their files not yet removed.
    std::mutex leaving_mutex;
    std::vector<std::uint32_t> leaving;
    // Refusals at the bounds, which a caller can repeat at will.
    Log_throttle refusals;
};

Service_manager_impl::Service_manager_impl(std::shared_ptr<Installer_configuration> config,
                                           std::shared_ptr<Installer> installer, bool use_factory, Clock clock)
    : configuration(config),
      machine(std::make_shared<Installer_state_machine>()),
      versions(std::make_shared<version::Version_manager>(config)),
      registry(config, clock ? std::move(clock) : Clock{[] { return std::chrono::steady_clock::now(); }})
{
    machine->register_event(status_event_name);
    versions->initialize();
    if (configuration) {
        // Said at start, not first at the failed transfer of a package.
        const std::string problem = pkg::public_key_problem(configuration->get_public_key_path());
        if (!problem.empty()) {
            ara::log::LogError() << problem << "; every package will be refused until it is provided";
        }
    }
    if (use_factory && configuration) {
        installer = Installer_factory{}.create("ucm", configuration, versions);
    }
    if (installer) {
        machine->set_installer(installer);
        installer->set_task_controller(cancels->make_controller());
        if (use_factory) {
            installer->set_device_finder(hv::create_device_finder(*configuration));
        }
    }
}

Service_manager_impl::Operation_lock::Operation_lock(Service_manager_impl& owner_)
    : manager(owner_), guard(owner_.operation_mutex)
{
    manager.release_leavers();
}

Service_manager_impl::Operation_lock::~Operation_lock()
{
    manager.release_leavers();
    guard.unlock();
    manager.release_leavers_when_free();
}

Service_manager_impl::Leavers_released::~Leavers_released() { manager.release_leavers_when_free(); }

bool Service_manager_impl::fire(E event, Transaction transaction)
{
    machine->set_transaction(std::move(transaction));
    return machine->process_event(event);
}

bool Service_manager_impl::fire(E event)
{
    return machine->process_event(event);
}

Result_code Service_manager_impl::last_result() const
{
    return machine->get_result();
}

std::shared_ptr<Installer_configuration> Service_manager_impl::installer_configuration() const
{
    const auto installer = machine->get_installer();
    return installer ? installer->get_configuration() : nullptr;
}

Result_code Service_manager_impl::check_session_phase(std::uint32_t id, P expected)
{
    try {
        const P phase = versions->get_phase(id);
        if (phase != P::none) {
            return phase == expected ? Result_code::success : Result_code::invalid_installer_state;
        }
        if (expected == P::transferred) {
            remove_session_data(id);
        }
        return Result_code::session_not_found_in_persistent_storage;
    } catch (const std::runtime_error& error) {
        // Storage that shows a session in two phases is not trusted for any
        // request.
        ara::log::LogError() << "Unable to validate session status: " << error.what();
        return Result_code::invalid_installer_state;
    }
}

bool Service_manager_impl::session_exists(std::uint32_t id)
{
    try {
        return versions->get_phase(id) != P::none;
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Unable to validate session status: " << error.what();
        return false;
    }
}

void Service_manager_impl::remove_session_data(std::uint32_t id)
{
    remove_session_files(id);
    versions->clear_phase(id, P::committed, true);
}

void Service_manager_impl::remove_session_files(std::uint32_t id)
{
    for (auto phase = static_cast<std::uint8_t>(P::transferring); phase <= static_cast<std::uint8_t>(P::rolledback);
         ++phase) {
        versions->clear_phase(id, static_cast<P>(phase), true);
    }
    versions->clear_progress(id);
    remove_routed_images(id);
    // Its installation log goes with it: a caller that installs and closes
    // session after session must not pile up files until the next start.
    if (configuration) {
        fs::File(configuration->get_log_path() / std::to_string(id)).remove_if_exists();
    }
}

void Service_manager_impl::remove_routed_images(std::uint32_t id)
{
    if (configuration) {
        fs::File(configuration->get_container_base_path() / std::to_string(id)).remove_all();
        fs::File(configuration->get_partition_image_path() / std::to_string(id)).remove_all();
    }
}

void Service_manager_impl::expire_sessions()
{
    // An open transfer is ended at once, its buffers freed; what the
    // session holds on disk goes under the operation mutex, which an
    // installation working on it holds, in one order with Close.
    for (const auto& expired : registry.take_expired()) {
        const std::uint32_t id = expired.session->get_id();
        expired.session->abandon();
        {
            const std::lock_guard guard(leaving_mutex);
            leaving.push_back(id);
        }
        ara::log::LogWarn() << "Session " << id << " gave up its place: " << expired.why;
    }
}

void Service_manager_impl::release_leavers() noexcept
{
    std::vector<std::uint32_t> ids;
    {
        const std::lock_guard guard(leaving_mutex);
        ids.swap(leaving);
    }
    for (const std::uint32_t id : ids) {
        // The installation the machine holds keeps its files: its commit
        // or its Close (a rollback) still needs them.
        if (id == owner) {
            continue;
        }
        try {
            remove_session_files(id);
        } catch (const std::exception& error) {
            ara::log::LogError() << "Unable to remove the files of session " << id
                                 << " that gave up its place: " << error.what();
        }
    }
}

void Service_manager_impl::release_leavers_when_free() noexcept
{
    // A session that gives up its place while the holder of the mutex lets
    // the leavers go finds the mutex held and leaves its files to the
    // holder, which has taken the leavers already: whoever lets go of the
    // mutex therefore looks again.
    for (;;) {
        {
            const std::lock_guard guard(leaving_mutex);
            if (leaving.empty()) {
                return;
            }
        }
        const std::unique_lock guard(operation_mutex, std::try_to_lock);
        if (!guard.owns_lock()) {
            return;
        }
        release_leavers();
    }
}

Result_code Service_manager_impl::check_locations()
{
    const auto config = installer_configuration();
    if (!config) {
        return Result_code::success;
    }
    if (!fs::check_location_consistency(config)) {
        ara::log::LogError()
            << "Partitions are in an inconsistent state! Repairing the mirror locations to match the primary locations.";
        if (!fs::repair_locations(config)) {
            ara::log::LogError() << "Cloning primary to mirror locations failed.";
            return Result_code::partitions_in_an_inconsistent_state;
        }
    }
    return Result_code::success;
}

std::uint32_t Service_manager_impl::start_session(const Client& client)
{
    {
        const std::lock_guard guard(transfer_mutex);
        expire_sessions();
    }
    {
        // The repair may only touch the mirror while no update is pending
        // or activated there, and a running installation (which holds the
        // operation mutex) must not keep Start waiting: then it is skipped,
        // and the installation removes the leavers' files when it ends.
        const std::unique_lock guard(operation_mutex, std::try_to_lock);
        if (guard.owns_lock()) {
            release_leavers();
            if (machine->get_state_name() == "Idle") {
                check_locations();
            }
        }
    }
    release_leavers_when_free();
    const std::uint32_t id = registry.create_session(client);
    if (id == 0) {
        log_failure(refusals, "Start refused: " + std::to_string(max_open_sessions) + " sessions are open, or "
                                  + std::to_string(max_sessions_per_client) + " of this client, or "
                                  + std::to_string(max_sessions_per_user) + " of its user");
    }
    return id;
}

void Service_manager_impl::client_gone(std::uint64_t connection)
{
    registry.note_client_gone(connection);
    {
        const std::lock_guard guard(transfer_mutex);
        expire_sessions();
    }
    // An installation under way removes the files when it ends, as for
    // sessions past their deadlines.
    release_leavers_when_free();
}

Result_code Service_manager_impl::run_preprocess(const std::string& path)
{
    if (!fire(E::start_preprocessing, {Transaction_type::preprocess, path, !path.empty()})) {
        return Result_code::invalid_installer_state;
    }
    return machine->get_state_name() == "Preprocessing_update" ? Result_code::success
                                                                : Result_code::invalid_installer_state;
}

Result_code Service_manager_impl::run_install(const std::string& path)
{
    if (!fire(E::start_processing, {Transaction_type::install, path, !path.empty()})) {
        return Result_code::invalid_installer_state;
    }
    const Result_code result = last_result();
    if (result != Result_code::success) {
        return result;
    }
    fire(E::done);
    return machine->get_state_name() == "Install_waiting" ? Result_code::success
                                                           : Result_code::invalid_installer_state;
}

Result_code Service_manager_impl::run_finalize()
{
    const Result_code installed = run_install("");
    if (installed != Result_code::success) {
        return installed;
    }
    if (!fire(E::start_commit, {Transaction_type::commit, "", false})) {
        return Result_code::success;
    }
    const Result_code result = last_result();
    fire(E::done);
    if (result != Result_code::success) {
        return result;
    }
    return machine->get_state_name() == "Install_finalized" ? Result_code::success
                                                             : Result_code::invalid_installer_state;
}

Result_code Service_manager_impl::run_rollback(std::uint32_t id)
{
    if (check_session_phase(id, P::installed) == Result_code::success) {
        versions->set_installation_phase(id, P::rolledback);
    }
    fire(E::start_rollback,
         {Transaction_type::rollback, versions->get_phase_path(id, P::rolledback, true).to_string(), true});
    const Result_code result = last_result();
    fire(result == Result_code::session_blocking_state ? E::back_to_waiting : E::done);
    return result;
}

Result_code Service_manager_impl::preprocess_update(std::uint32_t id)
{
    const Operation_lock guard(*this);
    Result_code result = check_session_phase(id, P::transferred);
    if (result != Result_code::success) {
        return result;
    }
    if (const auto installer = machine->get_installer()) {
        installer->set_session(id);
    }
    // Another session's install between its two steps holds the window:
    // the machine refuses this one then, and its cancel stays that
    // install's.
    std::optional<Install_cancel_scope> window;
    if (cancels->open(id)) {
        window.emplace(*cancels, id);
    }
    result = run_preprocess(versions->get_phase_path(id, P::transferred, true).to_string());
    if (result == Result_code::success) {
        owner = id;
        versions->set_installation_phase(id, P::installing);
        if (window) {
            window->keep();
        }
    }
    return result;
}

Result_code Service_manager_impl::install_update(std::uint32_t id)
{
    const Operation_lock guard(*this);
    // The cancel ends with the install it targets, after the rollback that
    // undoes it.
    const Install_cancel_scope window(*cancels, id);
    Result_code result = check_session_phase(id, P::installing);
    if (result != Result_code::success) {
        return result;
    }
    if (const auto installer = machine->get_installer()) {
        installer->set_session(id);
    }
    const Result_code installed = run_install(versions->get_phase_path(id, P::installing, true).to_string());
    cancels->end_install(id);
    versions->set_installation_phase(id, P::installed);
    if (installed != Result_code::success) {
        result = installed;
        if (run_rollback(id) == Result_code::success) {
            return result;
        }
    } else {
        result = last_result();
        if (result == Result_code::success) {
            result = check_session_phase(id, P::installed);
        }
    }
    if (const auto config = installer_configuration()) {
        try {
            config->set_primary_data_path(config->get_primary_symlink_target(true).to_string());
        } catch (const std::runtime_error& error) {
            ara::log::LogError() << "Unable to detect target path during InstallUpdate: " << error.what();
        }
    }
    return result;
}

bool Service_manager_impl::new_software_active(bool& stored_path_known)
{
    const auto config = installer_configuration();
    stored_path_known = false;
    if (!config) {
        return false;
    }
    const std::string stored = config->get_primary_data_path();
    if (stored.empty()) {
        return false;
    }
    stored_path_known = true;
    return config->get_primary_symlink_target(true).to_string() != stored;
}

Result_code Service_manager_impl::commit_update(std::uint32_t id)
{
    const Operation_lock guard(*this);
    Result_code result = check_session_phase(id, P::installed);
    if (result != Result_code::success) {
        return result;
    }
    if (owner != id) {
        return Result_code::invalid_installer_state;
    }
    bool known = false;
    if (!new_software_active(known)) {
        return Result_code::invalid_installer_state;
    }
    const auto config = installer_configuration();
    // The install wrote both mirrors: with one link of the two switched, the
    // commit would make the other pair's mirror equal to its old primary
    // again and undo the installed images there.
    const std::string data_side = config->get_primary_side(true);
    const std::string container_side = config->get_primary_side(false);
    if (!data_side.empty() && !container_side.empty() && data_side != container_side) {
        ara::log::LogError() << "CommitUpdate refused for session " << id << ": the primary data link points at side "
                             << data_side << " but the primary container link at side " << container_side
                             << "; both must be switched";
        return Result_code::invalid_installer_state;
    }
    try {
        const fs::File directory(config->get_config_file_location(false, "app_config_for_PM_KVS"));
        if (directory.is_directory()) {
            std::uint64_t total = 0;
            const fs::Directory listing(directory.get_path());
            for (const auto& entry : listing.get_entries()) {
                total += static_cast<std::uint64_t>(fs::File(directory.get_path(), entry).size());
            }
            Io_stats::get_instance().add_written_bytes(total);
        }
    } catch (const std::invalid_argument&) {
        ara::log::LogError() << "Unable to report the bytes written when copying persistent data. Config path"
                             << "app_config_for_PM_KVS" << "is missing from the config file ara_UCM.json.";
    }
    if (!fire(E::start_commit,
              {Transaction_type::commit, versions->get_phase_path(id, P::installed, true).to_string(), true})) {
        // No commit ran: the installer's result is an earlier step's.
        return Result_code::invalid_installer_state;
    }
    result = last_result();
    if (result != Result_code::success) {
        fire(E::back_to_waiting);
        return result;
    }
    fire(E::done);
    versions->set_installation_phase(id, P::committed);
    return Result_code::success;
}

Result_code Service_manager_impl::close_session(std::uint32_t id)
{
    const Operation_lock guard(*this);
    if (!session_exists(id)) {
        // A session that never received a package still frees its place.
        registry.remove_session(id);
        return Result_code::session_not_found_in_persistent_storage;
    }
    if (owner != 0 && owner != id) {
        // The machine holds another session's installation: this session's
        // own files go, and neither the machine nor the A/B locations,
        // which hold the other installation, are touched.
        registry.remove_session(id);
        remove_session_data(id);
        return Result_code::success;
    }
    Result_code answer = Result_code::success;
    const std::string state = machine->get_state_name();
    const bool waiting = state == "Install_waiting" || state == "Write_a_to_b";
    P phase = P::none;
    try {
        phase = versions->get_phase(id);
    } catch (const std::runtime_error&) {
        phase = P::none;
    }
    if ((phase != P::installed && phase != P::rolledback) || !waiting) {
        if (!waiting) {
            fire(E::finish);
        }
    } else {
        bool known = false;
        const bool active = new_software_active(known);
        if (known && !active) {
            answer = run_rollback(id);
            if (answer != Result_code::session_blocking_state) {
                fire(E::finish);
            }
        } else {
            answer = Result_code::session_blocking_state;
        }
    }
    if (machine->get_state_name() == "Idle") {
        owner = 0;
        if (const auto config = installer_configuration()) {
            config->set_primary_data_path("");
        }
        const Result_code locations = check_locations();
        if (answer == Result_code::success) {
            answer = locations;
        }
    }
    if (answer != Result_code::session_blocking_state) {
        registry.remove_session(id);
        remove_session_data(id);
    }
    return answer;
}

Result_code Service_manager_impl::cancel_update(std::uint32_t id)
{
    // Raised first and without the state machine: a running install holds
    // its lock until it ends, and reads the flag between containers.
    if (cancels->request(id)) {
        return Result_code::success;
    }
    // The state entered last: the answer never waits for a running step.
    // A preprocess or an install under way that did not take the request is
    // another session's (or its cancel has passed): nothing was cancelled.
    const std::string state = machine->get_state_name();
    if (state == "Processing_update" || state == "Preprocessing_update") {
        return Result_code::invalid_installer_state;
    }
    return check_session_phase(id, P::installed);
}

TransferStartResult Service_manager_impl::transfer_start(std::uint32_t id, std::uint32_t size)
{
    // After the transfer mutex, which is never held with the operation mutex.
    const Leavers_released leavers(*this);
    // Expiry, counting and opening are one step: transfers started at once
    // cannot pass the bound together.
    const std::lock_guard guard(transfer_mutex);
    expire_sessions();
    const auto session = registry.find_session(id);
    if (!session) {
        throw make_failure(3);
    }
    P phase = P::none;
    try {
        phase = versions->get_phase(id);
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Unable to get installation phase: " << error.what();
        throw make_failure(3);
    }
    // A session takes one package: a second transfer would put it in two
    // phases, and its failure would discard the first package's images.
    if (phase >= P::transferred && phase <= P::committed) {
        throw make_failure(1);
    }
    // A transfer still open, or ended and not yet moved on: out of turn.
    if (phase == P::transferring) {
        throw make_failure(4);
    }
    if (!session->is_transferring()
        && (registry.transfers() >= max_open_transfers || !registry.may_open_transfer(id))) {
        log_failure(refusals, "TransferStart refused: " + std::to_string(max_open_transfers) + " transfers are open, or "
                                  + std::to_string(max_transfers_per_client) + " of this client, or "
                                  + std::to_string(max_transfers_per_user) + " of its user, or one of its user's"
                                  + " ended without a verified header a moment ago");
        return TransferStartResult::kInsufficientMemory;
    }
    const auto result = session->transfer_start(
        size, versions->get_phase_path(id, P::transferring, true).to_string(), versions->get_public_key_path());
    if (result == TransferStartResult::kSuccess) {
        registry.note_transfer_opened(id);
    }
    return result;
}

TransferDataResult Service_manager_impl::transfer_data(std::uint32_t id, const std::vector<std::uint8_t>& data,
                                                       std::uint32_t block_counter)
{
    const auto session = registry.find_session(id);
    if (!session) {
        versions->clear_phase(id, P::transferring, true);
        throw make_failure(3);
    }
    const auto result = session->transfer_data(data, block_counter);
    if (result == TransferDataResult::kSuccess) {
        registry.note_use(id);
    }
    return result;
}

TransferExitResult Service_manager_impl::transfer_exit(std::uint32_t id)
{
    const auto session = registry.find_session(id);
    if (!session) {
        versions->clear_phase(id, P::transferring, true);
        throw make_failure(3);
    }
    // What a refused or incomplete transfer unpacked is never installed: it
    // leaves with its routed images, and the session can start anew.
    const auto discard = [&] {
        versions->clear_phase(id, P::transferring, true);
        remove_routed_images(id);
    };
    // The exit of an open transfer is a use from its start on: while it
    // runs, the session shows neither its transfer nor its package.
    if (session->is_transferring()) {
        registry.note_use(id);
    }
    TransferExitResult result{};
    std::optional<std::string> invalid_manifest;
    try {
        result = session->transfer_exit();
    } catch (const std::invalid_argument& error) {
        invalid_manifest = error.what();
    }
    if (invalid_manifest || result != TransferExitResult::kSuccess) {
        // The session holds nothing again and may start a new transfer.
        registry.note_use(id);
    } else {
        registry.note_package(id);
    }
    registry.note_transfer_exit(id);
    // Its folders are removed and moved in one order with the removals of
    // Close and of the sessions that gave up their place.
    const Operation_lock guard(*this);
    if (invalid_manifest) {
        discard();
        ara::log::LogError() << "An error occured during TransferExit: " << *invalid_manifest;
        throw make_failure(1);
    }
    if (result != TransferExitResult::kSuccess) {
        discard();
        return result;
    }
    // Its files went while this exit waited: nothing is moved in their place.
    if (!registry.find_session(id)) {
        discard();
        throw make_failure(3);
    }
    versions->set_installation_phase(id, P::transferred);
    return result;
}

std::uint8_t Service_manager_impl::get_installation_result(std::uint32_t id)
{
    return check_session_phase(id, P::installed) == Result_code::success ? 0 : 1;
}

std::vector<SoftwareVersion> Service_manager_impl::get_versions()
{
    std::vector<SoftwareVersion> result;
    for (const auto& cluster : versions->get_installed_clusters()) {
        result.push_back({cluster.get_name(), cluster.get_version().to_string(), {}});
    }
    if (result.empty()) {
        result.push_back({"None", "None", {}});
    }
    return result;
}

std::vector<SoftwareVersion> Service_manager_impl::get_executables(const std::string& name)
{
    std::vector<SoftwareVersion> result;
    // Held here: a loop over the containers of the returned copy itself would
    // outlive that copy.
    const auto cluster = versions->get_installed_cluster(name);
    for (const auto& container : cluster.get_containers()) {
        result.push_back({container.get_name(), container.get_version().to_string(), {}});
    }
    if (result.empty()) {
        result.push_back({"None", "None", {}});
    }
    return result;
}

void Service_manager_impl::set_log_level(std::uint32_t id, std::uint8_t level)
{
    const auto installer = machine->get_installer();
    const auto logger = installer ? installer->get_logger() : nullptr;
    if (!logger || installer->get_session() != id) {
        throw std::runtime_error("Logger hasn't been set for this session or session id is invalid");
    }
    logger->set_level(level);
}

std::vector<LogEntry> Service_manager_impl::get_log(std::uint32_t id)
{
    const auto installer = machine->get_installer();
    const auto logger = installer ? installer->get_logger() : nullptr;
    if (!logger || installer->get_session() != id) {
        return {};
    }
    return logger->read_entries();
}

void Service_manager_impl::attach_observer(std::unique_ptr<Observer> observer)
{
    machine->attach(status_event_name, std::move(observer));
}

std::unique_ptr<Observer> Service_manager_impl::detach_observer(const std::string& name)
{
    try {
        return machine->detach(status_event_name, name);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

Result_code Service_manager_impl::resume()
{
    const Operation_lock guard(*this);
    owner = versions->get_pending_session();
    switch (versions->get_installation_state()) {
    case P::installed:
        return run_install("");
    case P::committed:
        return run_finalize();
    default:
        return Result_code::success;
    }
}

std::uint8_t Service_manager_impl::get_progress(std::uint32_t id)
{
    return versions->get_progress(id);
}

void Service_manager_impl::reset_progress(std::uint32_t id)
{
    // Only a session with data keeps a value, which goes with it: an
    // InstallUpdate of any other id that never runs (dropped with its
    // client's connection, refused by a full queue) would leave one behind
    // for good. Looked at after the value is set: a session whose data goes
    // meanwhile (a Close, a place given up) clears its value either before
    // the look, which then finds no data, or after it.
    versions->set_progress(id, 0);
    if (!session_exists(id)) {
        versions->clear_progress(id);
    }
}

} // namespace

std::shared_ptr<Service_manager> create_service_manager(std::shared_ptr<Installer_configuration> configuration)
{
    return std::make_shared<Service_manager_impl>(std::move(configuration), nullptr, true, Clock{});
}

std::shared_ptr<Service_manager> create_service_manager(std::shared_ptr<Installer_configuration> configuration,
                                                        std::shared_ptr<Installer> installer, Clock clock)
{
    return std::make_shared<Service_manager_impl>(std::move(configuration), std::move(installer), false,
                                                  std::move(clock));
}

} // namespace ara::ucm::service
