// What the adapter tells a channel's owner about alerts, and what it logs of
// the extensions it sees: called as the TLS library calls it.

#include "callbacks_adapter.h"

#include <gtest/gtest.h>

#include <botan/tls_alert.h>
#include <botan/tls_extensions.h>

#include "nx/testing/log_capture.h"

namespace {

using ara::log::LogLevel;
using nx::tls_manager::State;
using nx::tls_manager_botan::Callbacks_adapter;

// Owner that drops all data and keeps the reported states in order, so a test can compare the
// whole sequence and not just the last state.
struct State_recorder final : nx::tls_manager::Callbacks {
    void send(const std::uint8_t*, std::size_t) override {}
    void receive(std::uint64_t, const std::uint8_t*, std::size_t) override {}
    void state_change(State state) override { states.push_back(state); }
    std::vector<State> states;
};

TEST(Callbacks_adapter, a_close_notify_ends_the_session_only_when_asked_to)
{
    const struct {
        bool close_on_close_notify;
        // Stands for a channel that asked for the shutdown itself before the peer's alert came in.
        bool shutdown_requested;
        Botan::TLS::Alert::Type alert;
        // The exact sequence expected; empty means that the alert leaves the session running.
        std::vector<State> states;
        const char* logged;
    } cases[] = {
        {false, false, Botan::TLS::Alert::CLOSE_NOTIFY, {State::tls_shutdown}, "CLOSE_NOTIFY alert: waiting for last will"},
        // The peer's own close: told apart from a failure before the close.
        {true, false, Botan::TLS::Alert::CLOSE_NOTIFY, {State::tls_shutdown, State::closed},
         "CLOSE_NOTIFY alert: session will be closed"},
        {false, true, Botan::TLS::Alert::CLOSE_NOTIFY, {State::closed}, "CLOSE_NOTIFY alert: session will be closed"},
        {true, false, Botan::TLS::Alert::BAD_RECORD_MAC, {State::closed},
         "Fatal TLS alert: session will be closed: bad_record_mac"},
        {false, false, Botan::TLS::Alert::NO_RENEGOTIATION, {}, "TLS alert received: no_renegotiation"},
    };
    for (const auto& c : cases) {
        // Names the case by its expected log text when a check in the loop fails.
        SCOPED_TRACE(c.logged);
        // New for each case, as are the owner and the adapter, so the counts below cover a single
        // alert.
        nx::testing::Log_capture log;
        State_recorder owner;
        // The release callback counts its runs here by reference. The adapter is declared later
        // and so is destroyed first.
        int released = 0;
        Callbacks_adapter adapter(&owner, "[192.0.2.20]:1500", 1, [&] { ++released; }, c.close_on_close_notify);
        adapter.set_shutdown_requested(c.shutdown_requested);
        // The second argument marks the alert as fatal. Among these cases it is true for
        // BAD_RECORD_MAC alone; the other two types are warnings.
        adapter.tls_alert(Botan::TLS::Alert(c.alert, c.alert != Botan::TLS::Alert::NO_RENEGOTIATION &&
                                                         c.alert != Botan::TLS::Alert::CLOSE_NOTIFY));
        EXPECT_EQ(owner.states, c.states);
        EXPECT_TRUE(log.contains_text(c.logged));
        // The general line appears once for each alert, also where a second line tells that the
        // session will be closed.
        EXPECT_EQ(log.count("TLS alert received: "), 1U);
        // The token is let go with the first end of the session.
        EXPECT_EQ(released, static_cast<int>(c.states.size()));
    }
}

TEST(Callbacks_adapter, logs_the_extensions_in_ascending_order_and_hashes_keys)
{
    State_recorder owner;
    Callbacks_adapter adapter(&owner, "gw", 1, [] {}, true);
    Botan::TLS::Extensions extensions;
    // The collection takes ownership of each extension. They go in as 23, 13, 10 and 11, so the
    // ascending order in the log cannot come from the order of insertion.
    extensions.add(new Botan::TLS::Extended_Master_Secret);
    extensions.add(new Botan::TLS::Signature_Algorithms(
        std::vector<Botan::TLS::Signature_Scheme>{Botan::TLS::Signature_Scheme::ECDSA_SHA256}));
    extensions.add(new Botan::TLS::Supported_Groups(
        std::vector<Botan::TLS::Group_Params>{Botan::TLS::Group_Params::SECP256R1}));
    extensions.add(new Botan::TLS::Supported_Point_Formats(false));
    nx::testing::Log_capture log;
    // The side is that of the sender of the extensions, hence "Client" in the expected line.
    adapter.tls_examine_extensions(extensions, Botan::TLS::CLIENT);
    EXPECT_TRUE(log.contains(LogLevel::kDebug, "Client extension(s): [10] [11] [13] [23] "));

    // The SHA-256 of nothing.
    EXPECT_EQ(adapter.calculate_public_key_hash({}), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    // No pins: every validated key passes; with pins only those do.
    EXPECT_TRUE(adapter.found_hash_pin("any"));
    // From here on the list is no longer empty, so the key text that passed a moment ago has to be
    // refused.
    adapter.set_pinning_hashes({"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="});
    EXPECT_FALSE(adapter.found_hash_pin("any"));
    EXPECT_TRUE(adapter.found_hash_pin("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="));
}

} // namespace
