/*
 * Ties one cancel flag to one session at a time. `open` starts the window, `request` and the
 * controller's cancel raise the flag while `taking` holds, and the installer polls it through the
 * controller. `end_install` stops further raising, and `close` frees the window for another
 * session.
 */
#include "service/install_cancel.h"

namespace ara::ucm::service {

// Owned by the installer; shares the window, which the service manager
// holds too.
class Install_cancel_controller final : public task::Task_controller {
public:
    explicit Install_cancel_controller(std::shared_ptr<Install_cancel> window) : window(std::move(window)) {}
    void cancel() override { window->raise(); }
    bool is_cancelled() const override { return window->read_flag(); }
    void reset() override { window->lower(); }

private:
    const std::shared_ptr<Install_cancel> window;
};

bool Install_cancel::open(std::uint32_t id)
{
    const std::lock_guard guard(mutex);
    // Session 0 stands for no window; the same id may open again and then starts with a clean
    // flag.
    if (session != 0 && session != id) {
        return false;
    }
    session = id;
    taking = true;
    raised = false;
    seen = false;
    return true;
}

bool Install_cancel::request(std::uint32_t id)
{
    const std::lock_guard guard(mutex);
    if (id == 0 || id != session || !taking) {
        return false;
    }
    raised = true;
    return true;
}

void Install_cancel::end_install(std::uint32_t id)
{
    const std::lock_guard guard(mutex);
    if (id != session) {
        return;
    }
    taking = false;
    if (!seen) {
        raised = false;
    }
}

void Install_cancel::close(std::uint32_t id)
{
    const std::lock_guard guard(mutex);
    if (id != session) {
        return;
    }
    session = 0;
    taking = false;
    raised = false;
    seen = false;
}

std::unique_ptr<task::Task_controller> Install_cancel::make_controller()
{
    // shared_from_this needs this object to be owned by a shared_ptr already; otherwise it throws
    // std::bad_weak_ptr.
    return std::make_unique<Install_cancel_controller>(shared_from_this());
}

void Install_cancel::raise()
{
    const std::lock_guard guard(mutex);
    if (taking) {
        raised = true;
    }
}

bool Install_cancel::read_flag()
{
    const std::lock_guard guard(mutex);
    // Only a look that finds the flag raised counts as seen; a poll before the cancel does not
    // keep it past `end_install`.
    if (raised) {
        seen = true;
    }
    return raised;
}

void Install_cancel::lower()
{
    const std::lock_guard guard(mutex);
    raised = false;
    seen = false;
}

} // namespace ara::ucm::service
