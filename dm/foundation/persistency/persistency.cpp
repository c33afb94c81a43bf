#include "oz/dm/foundation/persistency/persistency.h"

#include <memory>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation::persistency {

namespace {

std::future<bool> ready(bool value)
{
    std::promise<bool> promise;
    promise.set_value(value);
    return promise.get_future();
}

} // namespace

Persistency::Persistency(Key_value_storage_interface* kvs) : kvs(kvs) {}

Persistency::~Persistency() = default;

std::future<bool> Persistency::post(std::function<bool(Key_value_storage_interface&)> work)
{
    std::lock_guard lock(post_mutex);
    if (!initialized.load() || stopped) {
        return ready(false);
    }
    return post_locked(std::move(work));
}

std::future<bool> Persistency::post_locked(std::function<bool(Key_value_storage_interface&)> work)
{
    std::promise<bool> promise;
    auto result = promise.get_future();
    pool.post_task([storage = kvs, promise = std::move(promise), work = std::move(work)]() mutable {
        bool value = false;
        try {
            value = work(*storage);
        } catch (...) {
            // The wrapper turns storage failures into false; anything else
            // still must not leave the worker or the promise unset.
            value = false;
        }
        promise.set_value(value);
    });
    return result;
}

std::future<bool> Persistency::get_data(const std::string& key, serialize::Serialized_data& record)
{
    return post([key, &record](Key_value_storage_interface& storage) {
        if (!storage.has_key(key)) {
            return false;
        }
        record.error = false;
        return storage.get_key_value(key, record);
    });
}

std::future<bool> Persistency::set_data(const std::string& key, const serialize::Serialized_data& record)
{
    return post([key, record](Key_value_storage_interface& storage) {
        return storage.set_key_value(key, record) && storage.has_key(key);
    });
}

std::future<bool> Persistency::remove_data(const std::string& key)
{
    return post(
        [key](Key_value_storage_interface& storage) { return storage.has_key(key) && storage.remove_key(key); });
}

std::future<bool> Persistency::remove_all_data()
{
    return post([](Key_value_storage_interface& storage) { return storage.remove_all_keys(); });
}

std::future<bool> Persistency::flush()
{
    return post([](Key_value_storage_interface& storage) { return storage.sync_to_storage(); });
}

void Persistency::init()
{
    OZ_DM_LOG_INFO("Persistency::set_config initializing Key Value Storage...");
    if (initialized.load()) {
        // Opening the storage again would replace it under the running worker.
        return;
    }
    if (kvs == nullptr || !kvs->init()) {
        return;
    }
    pool.start(1);
    initialized.store(true);
    OZ_DM_LOG_INFO("Persistency::set_config persistency successfully initialized");
}

bool Persistency::is_initialized() { return initialized.load(); }

bool Persistency::shutdown()
{
    if (!initialized.load()) {
        return false;
    }
    OZ_DM_LOG_INFO("Persistency::shutdown shutting down persistency...");
    std::future<bool> flushed;
    {
        // Nothing is queued behind the final flush: later operations answer
        // false at once instead of waiting for a worker that is gone.
        std::lock_guard lock(post_mutex);
        if (stopped) {
            return false;
        }
        flushed = post_locked([](Key_value_storage_interface& storage) { return storage.sync_to_storage(); });
        stopped = true;
    }
    const bool result = flushed.get();
    OZ_DM_LOG_INFO("Persistency::shutdown persistency data flush called");
    if (!result) {
        OZ_DM_LOG_ERROR("Persistency::shutdown persistent data could not be written");
    }
    pool.stop();
    OZ_DM_LOG_INFO("Persistency::shutdown persistency successfully shut down");
    return result;
}

} // namespace oz::dm::foundation::persistency
