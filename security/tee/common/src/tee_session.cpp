#include "qzg/tee/tee_session.h"

#include "tee_user_pin.h"

namespace TEESession {

TEESession::TEESession(bool login)
{
    module = nx::pkcs11::Module::acquire("");
    // The listing is serialised between threads by the module itself.
    const auto tokens = module->tokens();
    if (tokens.empty()) {
        opened = false;
        return;
    }
    slot = tokens.front().slot;
    session = std::make_unique<nx::pkcs11::Session>(module, *slot);
    if (login) {
        const auto pin = nx::tee::read_user_pin();
        session->login_user(pin);
    }
}

// No explicit log-out: the login belongs to every session of the process,
// and another thread's operation may still be using it. It ends when the
// last session closes.
TEESession::~TEESession() = default;

} // namespace TEESession
