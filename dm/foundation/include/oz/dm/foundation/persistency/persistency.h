#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "oz/dm/foundation/persistency/key_value_storage_interface.h"
#include "oz/dm/foundation/persistency/persistency_interface.h"
#include "oz/dm/foundation/thread_pool.h"

namespace oz::dm::foundation::persistency {

// States: uninitialised (every data operation completes at once with
// false), running (operations queued on the single worker), shut down
// (operations complete at once with false; nothing is left waiting on a
// worker that will never run it).
class Persistency final : public Persistency_interface {
public:
    // `kvs` is not owned and must outlive the service.
    explicit Persistency(Key_value_storage_interface* kvs);
    ~Persistency();
    Persistency(const Persistency&) = delete;
    Persistency& operator=(const Persistency&) = delete;

    std::future<bool> get_data(const std::string& key, serialize::Serialized_data& record) override;
    std::future<bool> set_data(const std::string& key, const serialize::Serialized_data& record) override;
    std::future<bool> remove_data(const std::string& key) override;
    std::future<bool> remove_all_data() override;
    std::future<bool> flush() override;
    // Opens the storage on the caller's thread and starts the worker.
    void init() override;
    bool is_initialized() override;
    // Runs a final flush after everything posted before, then joins the
    // worker. Returns that flush's result (false also when never
    // initialised).
    bool shutdown();

private:
    std::future<bool> post(std::function<bool(Key_value_storage_interface&)> work);
    std::future<bool> post_locked(std::function<bool(Key_value_storage_interface&)> work);

    Thread_pool<std::move_only_function<void()>> pool;
    std::atomic<bool> initialized{false};
    // Guards `stopped` and orders every post before or after the final flush.
    std::mutex post_mutex;
    bool stopped = false;
    Key_value_storage_interface* kvs;
};

} // namespace oz::dm::foundation::persistency
