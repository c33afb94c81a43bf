#include "registry_shares.h"

#include <utility>

#include "oz/com/utils/peer.h"

namespace oz::com::registry {

namespace {

std::size_t& count_of(limits::Holdings& holdings, Registry_shares::Kind kind)
{
    return kind == Registry_shares::Kind::find ? holdings.finds : holdings.registrations;
}

std::size_t count_of(const limits::Holdings& holdings, Registry_shares::Kind kind)
{
    return kind == Registry_shares::Kind::find ? holdings.finds : holdings.registrations;
}

// True when one more of `kind` with `bytes` stays within `limit`.
bool fits(const limits::Holdings& held, const limits::Holdings& limit, Registry_shares::Kind kind,
          std::size_t bytes)
{
    return count_of(held, kind) < count_of(limit, kind) && bytes <= limit.name_bytes - held.name_bytes;
}

} // namespace

Registry_shares::Account::Account(std::shared_ptr<Registry_shares> shares, std::string process)
    : m_shares(std::move(shares)), m_process(std::move(process))
{}

Registry_shares::Account::~Account() { give_back_all(); }

bool Registry_shares::Account::take(Kind kind, std::size_t name_bytes)
{
    auto& shares = *m_shares;
    const auto found = shares.m_per_process.find(m_process);
    const limits::Holdings none{};
    if (!fits(found != shares.m_per_process.end() ? found->second : none, shares.m_per_process_limit, kind,
              name_bytes)) {
        m_refusal = "the process holds its share";
        return false;
    }
    if (!fits(shares.m_all, shares.m_in_all_limit, kind, name_bytes)) {
        m_refusal = "all processes together hold the most the daemon keeps";
        return false;
    }
    // Only a process that holds something has an entry.
    auto& process = found != shares.m_per_process.end() ? found->second : shares.m_per_process[m_process];
    for (auto* holdings : {&m_held, &process, &shares.m_all}) {
        ++count_of(*holdings, kind);
        holdings->name_bytes += name_bytes;
    }
    return true;
}

void Registry_shares::Account::give_back(Kind kind, std::size_t name_bytes)
{
    auto& shares = *m_shares;
    const auto found = shares.m_per_process.find(m_process);
    if (found == shares.m_per_process.end() || count_of(m_held, kind) == 0 || m_held.name_bytes < name_bytes) {
        return;
    }
    for (auto* holdings : {&m_held, &found->second, &shares.m_all}) {
        --count_of(*holdings, kind);
        holdings->name_bytes -= name_bytes;
    }
    if (found->second.finds == 0 && found->second.registrations == 0) {
        shares.m_per_process.erase(found);
    }
}

void Registry_shares::Account::give_back_all()
{
    auto& shares = *m_shares;
    const auto found = shares.m_per_process.find(m_process);
    if (found != shares.m_per_process.end()) {
        auto& process = found->second;
        process.finds -= m_held.finds;
        process.registrations -= m_held.registrations;
        process.name_bytes -= m_held.name_bytes;
        if (process.finds == 0 && process.registrations == 0) {
            shares.m_per_process.erase(found);
        }
    }
    shares.m_all.finds -= m_held.finds;
    shares.m_all.registrations -= m_held.registrations;
    shares.m_all.name_bytes -= m_held.name_bytes;
    m_held = {};
}

Registry_shares::Registry_shares(limits::Holdings per_process, limits::Holdings in_all)
    : m_per_process_limit(per_process), m_in_all_limit(in_all)
{}

std::unique_ptr<Registry_shares::Account> Registry_shares::open(const oz::com::Identity& identity)
{
    return std::make_unique<Account>(shared_from_this(), oz::com::utils::peer_of(identity).key);
}

} // namespace oz::com::registry
