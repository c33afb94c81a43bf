#include "registry_shares.h"

#include <algorithm>
#include <utility>

#include "oz/com/utils/peer.h"

namespace oz::com::registry {

namespace {

using Kind = Registry_shares::Kind;

std::size_t& count_of(limits::Holdings& holdings, Kind kind)
{
    return kind == Kind::find ? holdings.finds : holdings.registrations;
}

std::size_t count_of(const limits::Holdings& holdings, Kind kind)
{
    return kind == Kind::find ? holdings.finds : holdings.registrations;
}

// True when one more of `kind` with `bytes` stays within `limit`.
bool fits(const limits::Holdings& held, const limits::Holdings& limit, Kind kind, std::size_t bytes)
{
    return count_of(held, kind) < count_of(limit, kind) && bytes <= limit.name_bytes - held.name_bytes;
}

bool holds_nothing(const limits::Holdings& holdings) { return holdings.finds == 0 && holdings.registrations == 0; }

// All processes of one user are one user; a peer without a user (an IP
// peer, one whose credentials could not be read) is a user of its own.
std::string user_key(const oz::com::Identity& identity, const std::string& process_key)
{
    if (identity.kind != oz::com::Identity::Kind::posix) {
        return process_key;
    }
    std::string key(1, static_cast<char>(identity.kind));
    key.append(reinterpret_cast<const char*>(&identity.posix.user_id), sizeof identity.posix.user_id);
    return key;
}

} // namespace

Registry_shares::Account::Account(std::shared_ptr<Registry_shares> shares, std::string process, std::string user)
    : m_shares(std::move(shares)), m_process(std::move(process)), m_user(std::move(user))
{
    ++m_shares->m_processes[m_process].accounts;
    m_shares->m_accounts.push_back(this);
}

Registry_shares::Account::~Account()
{
    give_back_all();
    auto& shares = *m_shares;
    std::erase(shares.m_accounts, this);
    const auto process = shares.m_processes.find(m_process);
    if (process != shares.m_processes.end() && --process->second.accounts == 0) {
        shares.m_processes.erase(process);
    }
}

bool Registry_shares::Account::take(Kind kind, std::size_t name_bytes)
{
    auto& shares = *m_shares;
    const auto process_fits = [&] {
        return fits(shares.m_processes[m_process].held, shares.m_limits.per_process, kind, name_bytes);
    };
    if (!process_fits() && !(shares.end_gone(*this, kind, Scope::process) && process_fits())) {
        m_refusal = "the process holds its share";
        return false;
    }
    const auto user_fits = [&] {
        const auto user = shares.m_users.find(m_user);
        return user == shares.m_users.end() || fits(user->second, shares.m_limits.per_user, kind, name_bytes);
    };
    if (!user_fits() && !(shares.end_gone(*this, kind, Scope::user) && user_fits()) &&
        !shares.make_room_in_user(*this, kind, name_bytes)) {
        m_refusal = "the processes of its user hold their share";
        return false;
    }
    if (!fits(shares.m_all, shares.m_limits.in_all, kind, name_bytes)) {
        shares.end_gone(*this, kind, Scope::all);
    }
    if (!shares.make_room(*this, kind, name_bytes)) {
        m_refusal = "all processes together hold the most the daemon keeps";
        return false;
    }
    shares.add(*this, kind, name_bytes);
    return true;
}

void Registry_shares::Account::give_back(Kind kind, std::size_t name_bytes)
{
    if (count_of(m_held, kind) == 0 || m_held.name_bytes < name_bytes) {
        return;
    }
    limits::Holdings one{};
    count_of(one, kind) = 1;
    one.name_bytes = name_bytes;
    m_shares->remove(*this, one);
}

void Registry_shares::Account::give_back_all() { m_shares->remove(*this, m_held); }

bool Registry_shares::Account::first_refusal(Kind kind)
{
    auto& refused = m_shares->m_processes[m_process].refused;
    const auto bit = static_cast<std::uint8_t>(kind);
    const bool first = (refused & bit) == 0;
    refused |= bit;
    return first;
}

Registry_shares::Registry_shares(Limits limits) : m_limits(limits) {}

std::unique_ptr<Registry_shares::Account> Registry_shares::open(const oz::com::Identity& identity)
{
    auto process = oz::com::utils::peer_of(identity).key;
    auto user = user_key(identity, process);
    return std::make_unique<Account>(shared_from_this(), std::move(process), std::move(user));
}

bool Registry_shares::end_gone(Account& asking, Kind kind, Scope scope)
{
    const unsigned index = static_cast<unsigned>(scope) * 2U + static_cast<unsigned>(kind) - 1U;
    const auto bit = static_cast<std::uint8_t>(1U << index);
    if ((std::exchange(asking.m_asked_gone, asking.m_asked_gone | bit) & bit) != 0) {
        return false;
    }
    std::vector<Account*> holders;
    for (auto* account : m_accounts) {
        const bool in_scope = scope == Scope::all || (scope == Scope::user && account->m_user == asking.m_user) ||
            (scope == Scope::process && account->m_process == asking.m_process);
        if (account != &asking && in_scope && account->m_ender &&
            !(holds_nothing(account->m_held) && account->m_held.name_bytes == 0)) {
            holders.push_back(account);
        }
    }
    bool ended = false;
    for (auto* account : holders) {
        // Ending one tells other ports of what it withdraws; every account
        // stays until its port goes, later, but is asked only while listed.
        if (std::find(m_accounts.begin(), m_accounts.end(), account) == m_accounts.end() || !account->m_ender) {
            continue;
        }
        if (account->m_ender()) {
            account->m_ender = nullptr;
            ended = true;
        }
    }
    return ended;
}

bool Registry_shares::make_room(const Account& asking, Kind kind, std::size_t name_bytes)
{
    for (;;) {
        if (fits(m_all, m_limits.in_all, kind, name_bytes)) {
            return true;
        }
        // What is short, the count or the bytes, is what is measured.
        const bool by_count = count_of(m_all, kind) >= count_of(m_limits.in_all, kind);
        const auto measure = [&](const limits::Holdings& holdings) {
            return by_count ? count_of(holdings, kind) : holdings.name_bytes;
        };
        // Room is made for a user that holds less than one process may,
        // from a user that holds more: so a user that gave way and comes
        // back cannot take it back in turn, and the ones that held the most
        // do not take turns for ever.
        const std::size_t process_share = measure(m_limits.per_process);
        const auto own = m_users.find(asking.m_user);
        const std::size_t asking_holds = own != m_users.end() ? measure(own->second) : 0;
        if (asking_holds >= process_share) {
            return false;
        }
        // Of the users holding more, the one holding the most that has a
        // connection to close: one whose holdings are all live closes none.
        Account* idlest = nullptr;
        std::size_t idlest_user_holds = 0;
        for (auto* account : m_accounts) {
            if (!account->m_closer || measure(account->m_held) == 0) {
                continue;
            }
            const auto user = m_users.find(account->m_user);
            const std::size_t user_holds = user != m_users.end() ? measure(user->second) : 0;
            if (user_holds <= process_share || user_holds < idlest_user_holds ||
                (user_holds == idlest_user_holds && account->m_last_active >= idlest->m_last_active)) {
                continue;
            }
            if (account->m_in_use && account->m_in_use()) {
                continue;
            }
            idlest = account;
            idlest_user_holds = user_holds;
        }
        if (idlest == nullptr) {
            return false;
        }
        const std::size_t before = measure(m_all);
        // Out first: the account is not asked twice, whatever the closer does.
        auto closer = std::exchange(idlest->m_closer, nullptr);
        closer();
        if (measure(m_all) >= before) {
            return false;
        }
    }
}

bool Registry_shares::make_room_in_user(const Account& asking, Kind kind, std::size_t name_bytes)
{
    for (;;) {
        const auto user = m_users.find(asking.m_user);
        if (user == m_users.end() || fits(user->second, m_limits.per_user, kind, name_bytes)) {
            return true;
        }
        const bool by_count = count_of(user->second, kind) >= count_of(m_limits.per_user, kind);
        const auto measure = [&](const limits::Holdings& holdings) {
            return by_count ? count_of(holdings, kind) : holdings.name_bytes;
        };
        // The rule between users one level down: room for a process that
        // holds less than a quarter of what one process may, from a process
        // of its user that holds more, so that the one that gave way and
        // comes back cannot take it back in turn.
        const std::size_t little = measure(m_limits.per_process) / 4;
        const auto own = m_processes.find(asking.m_process);
        if (own != m_processes.end() && measure(own->second.held) >= little) {
            return false;
        }
        // Of the user's other processes holding more, the one holding the
        // most that has a connection to close.
        Account* idlest = nullptr;
        std::size_t idlest_process_holds = 0;
        for (auto* account : m_accounts) {
            if (account->m_user != asking.m_user || account->m_process == asking.m_process || !account->m_closer ||
                measure(account->m_held) == 0) {
                continue;
            }
            const auto process = m_processes.find(account->m_process);
            const std::size_t process_holds = process != m_processes.end() ? measure(process->second.held) : 0;
            if (process_holds <= little || process_holds < idlest_process_holds ||
                (process_holds == idlest_process_holds && account->m_last_active >= idlest->m_last_active)) {
                continue;
            }
            if (account->m_in_use && account->m_in_use()) {
                continue;
            }
            idlest = account;
            idlest_process_holds = process_holds;
        }
        if (idlest == nullptr) {
            return false;
        }
        const std::size_t before = measure(user->second);
        idlest->m_gave_way_to_own_user = true;
        // Out first: the account is not asked twice, whatever the closer does.
        auto closer = std::exchange(idlest->m_closer, nullptr);
        closer();
        const auto after = m_users.find(asking.m_user);
        if (after != m_users.end() && measure(after->second) >= before) {
            return false;
        }
    }
}

void Registry_shares::add(Account& account, Kind kind, std::size_t name_bytes)
{
    for (auto* holdings : {&account.m_held, &m_processes[account.m_process].held, &m_users[account.m_user], &m_all}) {
        ++count_of(*holdings, kind);
        holdings->name_bytes += name_bytes;
    }
}

void Registry_shares::remove(Account& account, const limits::Holdings& holdings)
{
    // A copy: `holdings` may be the account's own, which changes below.
    const limits::Holdings gone = holdings;
    if (holds_nothing(gone) && gone.name_bytes == 0) {
        return;
    }
    const auto user = m_users.find(account.m_user);
    const auto process = m_processes.find(account.m_process);
    for (auto* held : {&account.m_held, process != m_processes.end() ? &process->second.held : nullptr,
                       user != m_users.end() ? &user->second : nullptr, &m_all}) {
        if (held == nullptr) {
            continue;
        }
        held->finds -= gone.finds;
        held->registrations -= gone.registrations;
        held->name_bytes -= gone.name_bytes;
    }
    if (user != m_users.end() && holds_nothing(user->second)) {
        m_users.erase(user);
    }
}

} // namespace oz::com::registry
