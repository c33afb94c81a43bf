#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "oz/com/identity.h"
#include "registry_limits.h"

namespace oz::com::registry {

// The finds and registrations the connected processes hold at the server,
// counted per process, per user and in all, with the bytes of their names,
// so that no process and no user holds more than its share and the daemon's
// memory is not theirs to fill. One registry thread only: every check and
// take is one call on it, so two requests never meet between them.
class Registry_shares : public std::enable_shared_from_this<Registry_shares> {
public:
    enum class Kind : std::uint8_t { find = 1, registration = 2 };
    using Clock = std::chrono::steady_clock;

    struct Limits {
        limits::Holdings per_process;
        limits::Holdings per_user;
        limits::Holdings in_all;
    };

    // What one connection holds; all of it is given back when it goes.
    class Account {
    public:
        Account(std::shared_ptr<Registry_shares> shares, std::string process, std::string user);
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // False, taking nothing, when the process, its user or all processes
        // together would hold more than their bound of `kind` or of name
        // bytes. When only the total stands in the way, this user holds less
        // than one process may and another user more, the connection idle
        // the longest of the user holding the most is closed first, as often
        // as it takes, passing over connections whose holdings are live
        // (set_in_use): a user that holds little finds room while somebody
        // holds more than a process may without others relying on it. The
        // same one level down when its user's share stands in the way: this
        // process holds less than a quarter of what one process may, and
        // another process of its user more, whose idlest connection that is
        // not live is closed (so a process's many hoarding siblings do not
        // lock it out).
        bool take(Kind kind, std::size_t name_bytes);
        void give_back(Kind kind, std::size_t name_bytes);
        void give_back_all();
        // Which bound the last refused take met, for its incident.
        const char* last_refusal() const { return m_refusal; }
        // True the first time a take of `kind` is refused to this process
        // while any of its connections stays open: one incident per process.
        bool first_refusal(Kind kind);

        // The connection sent something: the one idle the longest gives way
        // first.
        void touch() { m_last_active = Clock::now(); }
        // How room is made from this connection: it closes it and gives back
        // all it holds before it returns. Called at most once.
        void set_closer(std::function<void()> closer) { m_closer = std::move(closer); }
        // True while what it holds is live (another process relies on it):
        // then it is never closed to make room.
        void set_in_use(std::function<bool()> in_use) { m_in_use = std::move(in_use); }
        // How the connection is ended at once when its process has gone
        // (its peer hung up, or its end is reported) before the end was
        // handled: true when it did, having given back all it held. A take
        // that a share refuses first ends the connections holding that
        // share whose processes have gone, live or not, and asks again: a
        // process restarted at once, or another of its user, is not refused
        // for its last run. Asked without waiting, on the registry thread;
        // each connection has them asked once per kind and share, so that
        // requests repeated past a share cost no more than the first.
        void set_ender(std::function<bool()> end_if_gone) { m_ender = std::move(end_if_gone); }

        const limits::Holdings& held() const { return m_held; }
        // True once it was closed for another process of its own user (its
        // closer was called for that), false when for another user's.
        bool gave_way_to_own_user() const { return m_gave_way_to_own_user; }

    private:
        friend class Registry_shares;

        std::shared_ptr<Registry_shares> m_shares;
        std::string m_process;
        std::string m_user;
        limits::Holdings m_held{};
        const char* m_refusal{""};
        Clock::time_point m_last_active{Clock::now()};
        std::function<void()> m_closer;
        std::function<bool()> m_in_use;
        std::function<bool()> m_ender;
        // A bit per kind and share whose holders this connection had asked.
        std::uint8_t m_asked_gone{0};
        bool m_gave_way_to_own_user{false};
    };

    explicit Registry_shares(Limits limits);

    std::unique_ptr<Account> open(const oz::com::Identity& identity);
    // Of every process together.
    const limits::Holdings& held() const { return m_all; }

private:
    struct Process {
        limits::Holdings held{};
        std::size_t accounts{0};
        std::uint8_t refused{0};
    };

    enum class Scope : std::uint8_t { process = 0, user = 1, all = 2 };
    // Ends the connections of the `scope` of `asking` that hold something
    // and whose processes have gone, once per kind and scope for `asking`;
    // true when one was.
    bool end_gone(Account& asking, Kind kind, Scope scope);
    bool make_room(const Account& asking, Kind kind, std::size_t name_bytes);
    bool make_room_in_user(const Account& asking, Kind kind, std::size_t name_bytes);
    void add(Account& account, Kind kind, std::size_t name_bytes);
    void remove(Account& account, const limits::Holdings& holdings);

    const Limits m_limits;
    std::unordered_map<std::string, Process> m_processes;
    // Only a user that holds something has an entry.
    std::unordered_map<std::string, limits::Holdings> m_users;
    std::vector<Account*> m_accounts;
    limits::Holdings m_all{};
};

} // namespace oz::com::registry
