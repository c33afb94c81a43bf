/*
 * Turns events into state changes and runs the installer as states are entered. process_event asks
 * the current state for its successor, puts it in place and calls its on_entry, which calls back
 * into the machine to publish a status, run a transaction or both. The states keep nothing but a
 * name: transaction, installer and failure flag belong to the machine, so set_transaction and
 * set_installer come before the event whose entry reads them. A transaction sends no event itself;
 * the caller looks at get_result and sends the event that follows.
 */
#include "service/installer_state_machine.h"

#include <exception>

#include "ara/log/logging.h"

namespace ara::ucm {

namespace {

using E = Installer_event;

class Idle;
class Preprocessing_update;
class Processing_update;
class Install_waiting;
class Write_a_to_b;
class Write_b_to_a;
class Install_finalized;

template <typename S>
std::unique_ptr<Installer_state> make()
{
    return std::make_unique<S>();
}

class Idle final : public Installer_state {
public:
    Idle() : Installer_state("Idle") {}
    std::unique_ptr<Installer_state> get_next_state(E event) const override;
    // Reached only by finish from Install_finalized. The constructor puts the first Idle in place
    // without entering it, so a new machine publishes no status 0.
    void on_entry(Installer_state_machine& machine) const override { machine.publish_status(0); }
};

class Preprocessing_update final : public Installer_state {
public:
    Preprocessing_update() : Installer_state("Preprocessing_update") {}
    std::unique_ptr<Installer_state> get_next_state(E event) const override;
    void on_entry(Installer_state_machine& machine) const override
    {
        if (machine.executes()) {
            machine.run_transaction(machine.transaction_type());
        }
    }
};

class Processing_update final : public Installer_state {
public:
    Processing_update() : Installer_state("Processing_update") {}
    std::unique_ptr<Installer_state> get_next_state(E event) const override;
    void on_entry(Installer_state_machine& machine) const override
    {
        if (machine.executes()) {
            machine.publish_status(1);
            machine.run_transaction(machine.transaction_type());
        }
    }
};

class Install_waiting final : public Installer_state {
public:
    Install_waiting() : Installer_state("Install_waiting") {}
    std::unique_ptr<Installer_state> get_next_state(E event) const override;
    void on_entry(Installer_state_machine& machine) const override { machine.publish_status(2); }
};

// The two write states share their transitions.
class Write_state : public Installer_state {
public:
    using Installer_state::Installer_state;
    std::unique_ptr<Installer_state> get_next_state(E event) const override;
};

class Write_a_to_b final : public Write_state {
public:
    Write_a_to_b() : Write_state("Write_a_to_b") {}
    void on_entry(Installer_state_machine& machine) const override
    {
        machine.publish_status(3);
        if (machine.executes()) {
            // A rollback whatever type the stored transaction has: the event chose the step, and
            // only the execute flag and the path come from the transaction.
            machine.run_transaction(Transaction_type::rollback);
        }
    }
};

class Write_b_to_a final : public Write_state {
public:
    Write_b_to_a() : Write_state("Write_b_to_a") {}
    void on_entry(Installer_state_machine& machine) const override
    {
        if (machine.executes()) {
            machine.run_transaction(Transaction_type::commit);
        }
    }
};

class Install_finalized final : public Installer_state {
public:
    Install_finalized() : Installer_state("Install_finalized") {}
    std::unique_ptr<Installer_state> get_next_state(E event) const override
    {
        return event == E::finish ? make<Idle>() : nullptr;
    }
    void on_entry(Installer_state_machine& machine) const override { machine.publish_status(4); }
};

std::unique_ptr<Installer_state> Idle::get_next_state(E event) const
{
    switch (event) {
    case E::start_preprocessing:
        return make<Preprocessing_update>();
    case E::start_processing:
        return make<Processing_update>();
    default:
        return nullptr;
    }
}

// done is refused here: preprocessing is left by starting the processing or by a rollback.
std::unique_ptr<Installer_state> Preprocessing_update::get_next_state(E event) const
{
    switch (event) {
    case E::start_processing:
        return make<Processing_update>();
    case E::start_rollback:
        return make<Write_a_to_b>();
    default:
        return nullptr;
    }
}

std::unique_ptr<Installer_state> Processing_update::get_next_state(E event) const
{
    switch (event) {
    case E::done:
        return make<Install_waiting>();
    case E::start_rollback:
        return make<Write_a_to_b>();
    default:
        return nullptr;
    }
}

std::unique_ptr<Installer_state> Install_waiting::get_next_state(E event) const
{
    switch (event) {
    case E::start_commit:
        return make<Write_b_to_a>();
    case E::start_rollback:
        return make<Write_a_to_b>();
    default:
        return nullptr;
    }
}

// back_to_waiting enters Install_waiting again, which publishes 2 and takes a new commit or
// rollback.
std::unique_ptr<Installer_state> Write_state::get_next_state(E event) const
{
    switch (event) {
    case E::done:
        return make<Install_finalized>();
    case E::back_to_waiting:
        return make<Install_waiting>();
    default:
        return nullptr;
    }
}

} // namespace

Installer_state_machine::Installer_state_machine() : current(make<Idle>()), state_name(current->name) {}

void Installer_state_machine::set_transaction(Transaction value)
{
    transaction = std::move(value);
}

void Installer_state_machine::set_installer(std::shared_ptr<Installer> value)
{
    installer = std::move(value);
}

std::shared_ptr<Installer> Installer_state_machine::get_installer() const
{
    return installer;
}

// False means that the current state refuses the event and nothing has changed: done takes
// Processing_update to Install_waiting, but Idle refuses it. True says only that the new state was
// entered; its transaction may still have failed. An observer called from here must not call
// process_event or get_result, which would lock the held mutex again.
bool Installer_state_machine::process_event(Installer_event event)
{
    const std::lock_guard guard(mutex);
    auto next = current->get_next_state(event);
    if (!next) {
        return false;
    }
    current = std::move(next);
    {
        // The name changes before on_entry, and this lock ends before it too, so get_state_name
        // answers with the new state while a long transaction runs.
        const std::lock_guard name_guard(name_mutex);
        state_name = current->name;
    }
    current->on_entry(*this);
    return true;
}

std::string Installer_state_machine::get_state_name() const
{
    const std::lock_guard guard(name_mutex);
    return state_name;
}

void Installer_state_machine::publish_status(std::uint8_t status)
{
    // The event must have been registered, or notify throws std::runtime_error out of
    // process_event with the new state already in place.
    notify(status_event_name, std::make_shared<State_changed_event_data>(status));
}

// Waits for a running transaction, since process_event holds the mutex throughout. A throw
// outranks what the installer reports; without an installer the answer is success.
Result_code Installer_state_machine::get_result() const
{
    const std::lock_guard guard(mutex);
    if (thrown) {
        return Result_code::general_install_error;
    }
    return installer ? installer->get_result() : Result_code::success;
}

// Takes no lock, as process_event already holds the mutex when an entry action calls this.
void Installer_state_machine::run_transaction(Transaction_type type)
{
    // Cleared before the check for an installer, so an earlier throw is not reported for this
    // transaction.
    thrown = false;
    if (!installer) {
        return;
    }
    try {
        installer->execute(type, transaction.path);
    } catch (const std::exception& error) {
        ara::log::LogError() << "Installer_state_machine: the " << text_of(type) << " transaction failed: " << error.what();
        thrown = true;
    } catch (...) {
        // Whatever the installer throws, the transaction has failed: left to
        // pass, it would leave the request between its steps (a new state
        // entered, its failure never acted on).
        ara::log::LogError() << "Installer_state_machine: the " << text_of(type)
                             << " transaction failed: an exception of unknown type";
        thrown = true;
    }
}

} // namespace ara::ucm
