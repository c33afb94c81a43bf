#pragma once

// The one place where installer transactions start, one at a time: its
// mutex is held for a whole transition, the transaction and the status
// notification included; an installer transaction's exception ends there. Lock order: this mutex, then the publisher's, then
// whatever an observer takes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "installer/installer.h"
#include "service/publisher.h"
#include "service/result_code.h"

namespace ara::ucm {

inline constexpr const char* status_event_name = "PackageManagerStatusEvent";

enum class Installer_event : std::uint8_t {
    start_preprocessing = 0,
    start_processing = 1,
    done = 2,
    back_to_waiting = 3,
    start_commit = 4,
    start_rollback = 5,
    finish = 6,
};

struct Transaction {
    Transaction_type type = Transaction_type::preprocess;
    std::string path;
    bool execute = false;
};

class Installer_state_machine;

class Installer_state {
public:
    explicit Installer_state(std::string state_name) : name(std::move(state_name)) {}
    virtual ~Installer_state() = default;
    virtual std::unique_ptr<Installer_state> get_next_state(Installer_event event) const = 0;
    virtual void on_entry(Installer_state_machine& machine) const = 0;
    const std::string name;
};

class Installer_state_machine : public Publisher {
public:
    Installer_state_machine();

    void set_transaction(Transaction transaction);
    void set_installer(std::shared_ptr<Installer> installer);
    std::shared_ptr<Installer> get_installer() const;

    // True when a transition happened.
    bool process_event(Installer_event event);
    // The state entered last, also while its entry action (a transaction)
    // still runs: a query never waits for the installer.
    std::string get_state_name() const;
    void publish_status(std::uint8_t status);

    // The result of the last transaction: the installer's, or
    // general_install_error when it threw.
    Result_code get_result() const;

    // Entry actions: run the installer when the transaction says so. A
    // transaction that throws has failed: it is logged and leaves
    // general_install_error, so the service manager leads the machine where
    // that step's failure leads instead of leaving it in this state.
    void run_transaction(Transaction_type type);
    bool executes() const { return transaction.execute; }
    Transaction_type transaction_type() const { return transaction.type; }

private:
    std::unique_ptr<Installer_state> current;
    Transaction transaction;
    std::shared_ptr<Installer> installer;
    // The last transaction threw (under the mutex).
    bool thrown = false;
    mutable std::mutex mutex;
    // The current state's name, under a lock of its own that is taken alone.
    std::string state_name;
    mutable std::mutex name_mutex;
};

} // namespace ara::ucm
