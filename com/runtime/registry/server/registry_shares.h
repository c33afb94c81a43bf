#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "oz/com/identity.h"
#include "registry_limits.h"

namespace oz::com::registry {

// The finds and registrations the connected processes hold at the server,
// counted per process and in all, with the bytes of their names, so that no
// process holds more than its share and the daemon's memory is not theirs to
// fill. One registry thread only.
class Registry_shares : public std::enable_shared_from_this<Registry_shares> {
public:
    enum class Kind { find, registration };

    // What one connection holds; all of it is given back when it goes.
    class Account {
    public:
        Account(std::shared_ptr<Registry_shares> shares, std::string process);
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // False, taking nothing, when the process or all processes together
        // would hold more than their bound of `kind` or of name bytes.
        bool take(Kind kind, std::size_t name_bytes);
        void give_back(Kind kind, std::size_t name_bytes);
        void give_back_all();
        // Which bound the last refused take met, for its incident.
        const char* last_refusal() const { return m_refusal; }

    private:
        std::shared_ptr<Registry_shares> m_shares;
        std::string m_process;
        limits::Holdings m_held{};
        const char* m_refusal{""};
    };

    Registry_shares(limits::Holdings per_process, limits::Holdings in_all);

    std::unique_ptr<Account> open(const oz::com::Identity& identity);
    // Of every process together.
    const limits::Holdings& held() const { return m_all; }

private:
    limits::Holdings m_per_process_limit;
    limits::Holdings m_in_all_limit;
    std::unordered_map<std::string, limits::Holdings> m_per_process;
    limits::Holdings m_all{};
};

} // namespace oz::com::registry
