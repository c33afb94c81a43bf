#include "qzg/tee/tee_session.h"

#include <mutex>

#include "tee_user_pin.h"

namespace TEESession {

namespace {

// The token's C_GetTokenInfo formats its clock with gmtime, whose result is
// one buffer for the whole process: two sessions opened at once on
// different threads would overwrite each other's time there. Only that call
// is serialised; the sessions themselves run side by side.
std::mutex g_token_info_mutex;

} // namespace

TEESession::TEESession(bool login)
{
    module = nx::pkcs11::Module::acquire("");
    const auto tokens = [this] {
        std::lock_guard lock(g_token_info_mutex);
        return module->tokens();
    }();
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
