#include "qzg/tee/trust_store_update.h"

#include <chrono>
#include <future>
#include <thread>
#include <type_traits>

#include "ara/log/logging.h"

namespace qzg::tee {
namespace {

std::string result_text(MockTeeError result) { return std::to_string(static_cast<int>(result)); }

} // namespace

TrustStoreUpdate::TrustStoreUpdate() : m_logger(ara::log::CreateLogger("TSUA", "default context of TSU API"))
{
    m_logger.LogDebug() << "Created an instance of TSU API Lib";
}

std::shared_ptr<TrustStoreUpdate> TrustStoreUpdate::getInstance()
{
    static std::shared_ptr<TrustStoreUpdate> instance(new TrustStoreUpdate());
    return instance;
}

std::shared_ptr<TrustStoreUpdateAPI> TrustStoreUpdateAPI::get_instance() { return TrustStoreUpdate::getInstance(); }

// The worker keeps the object alive, so one left behind by a time-out
// never uses a logger that has gone.
template <typename Result, typename Work>
Result TrustStoreUpdate::run(const char* name, Result on_timeout, Work work)
{
    // One bound for the turn and the work together: with the bound afresh
    // for the work, each call queued behind slow ones would wait one more
    // bound for every call ahead of it. Work whose turn came too late is
    // not started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_timeout_seconds);
    std::unique_lock lock(m_mutex, deadline);
    if (!lock.owns_lock() || std::chrono::steady_clock::now() >= deadline) {
        m_logger.LogError() << std::string(name) + ": Timeout error, exit <==";
        return on_timeout;
    }
    m_logger.LogDebug() << std::string(name) + ": ==>";
    std::packaged_task<Result()> task(
        [self = shared_from_this(), work = std::move(work)]() mutable { return work(self.get()); });
    auto future = task.get_future();
    std::thread(std::move(task)).detach();
    if (future.wait_until(deadline) != std::future_status::ready) {
        m_logger.LogError() << std::string(name) + ": Timeout error, exit <==";
        return on_timeout;
    }
    Result result = future.get();
    if constexpr (std::is_same_v<Result, std::string>) {
        m_logger.LogDebug() << std::string(name) + ": OK <==";
    } else {
        m_logger.LogDebug() << std::string(name) + ": <==, rv = " + result_text(result);
    }
    return result;
}

std::string TrustStoreUpdate::get_root_cert_bundle(std::string group)
{
    return run("get_root_cert_bundle", std::string(), [group = std::move(group)](const TrustStoreUpdate* self) {
        return get_bundle_thread(group, self);
    });
}

MockTeeError TrustStoreUpdate::set_root_cert_bundle(std::string group, std::string bundle)
{
    return run("set_root_cert_bundle", MockTeeError::CRYPTO_OP_ERROR,
               [group = std::move(group), bundle = std::move(bundle)](const TrustStoreUpdate* self) {
                   return set_bundle_thread(group, bundle, self);
               });
}

MockTeeError TrustStoreUpdate::remove_all_truststores()
{
    return run("remove_all_truststores", MockTeeError::CRYPTO_OP_ERROR,
               [](const TrustStoreUpdate* self) { return remove_thread(self); });
}

} // namespace qzg::tee
