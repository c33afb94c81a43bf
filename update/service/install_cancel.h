#pragma once

// The cancellation of one installation, tied to the session whose install
// it targets. A session's window opens when its preprocessing starts and
// takes CancelUpdate requests until its install step ends; the installer
// reads the flag through the task controller made here. A cancel that the
// install never read (it came after the install's last look) is dropped
// when the step ends: the rollback of an install that failed on its own
// then rolls a hypervisor update back instead of cancelling it. One that
// the install read stays for that rollback. Another session's preprocess,
// refused by the state machine while this one is between its two steps,
// can neither take nor clear this window.
//
// Every field is set and read under the one mutex, so a request and the
// end of the step it targets are ordered.

#include <cstdint>
#include <memory>
#include <mutex>

#include "installer/installer.h"

namespace ara::ucm::service {

class Install_cancel : public std::enable_shared_from_this<Install_cancel> {
public:
    // Opens the window of `id` with the flag cleared; false, and nothing
    // changed, while another session's window is open.
    bool open(std::uint32_t id);
    // Raises the flag when `id`'s window takes requests; false otherwise.
    bool request(std::uint32_t id);
    // The install step of `id` has ended: no further request is taken, and
    // a raised flag that the install never read is lowered.
    void end_install(std::uint32_t id);
    // Closes the window of `id` (nothing for another id), flag lowered.
    void close(std::uint32_t id);

    // The installer's view: is_cancelled notes that the flag was read.
    std::unique_ptr<task::Task_controller> make_controller();

private:
    friend class Install_cancel_controller;
    void raise();
    bool read_flag();
    void lower();

    std::mutex mutex;
    std::uint32_t session = 0;
    bool taking = false;
    bool raised = false;
    bool seen = false;
};

// Closes the window of one session when it goes out of scope, whatever way
// its step ends; keeps it open once `keep` is called.
class Install_cancel_scope {
public:
    Install_cancel_scope(Install_cancel& window, std::uint32_t id) : window(&window), id(id) {}
    ~Install_cancel_scope()
    {
        if (window != nullptr) {
            window->close(id);
        }
    }
    Install_cancel_scope(const Install_cancel_scope&) = delete;
    Install_cancel_scope& operator=(const Install_cancel_scope&) = delete;
    void keep() { window = nullptr; }

private:
    Install_cancel* window;
    std::uint32_t id;
};

} // namespace ara::ucm::service
