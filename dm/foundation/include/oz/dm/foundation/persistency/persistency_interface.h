#pragma once

#include <future>
#include <string>

#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::foundation::persistency {

// The one door through which the diagnostic manager reads and writes its
// persistent records. Data operations return at once; their storage work
// runs later on one worker, in the order they were issued over all callers.
// A future holds true only when the storage did what was asked.
class Persistency_interface {
public:
    // Fills `record` on the worker: the caller keeps it alive and leaves it
    // alone until the future is ready.
    virtual std::future<bool> get_data(const std::string& key, serialize::Serialized_data& record) = 0;
    // Stores the record as it is at the call.
    virtual std::future<bool> set_data(const std::string& key, const serialize::Serialized_data& record) = 0;
    virtual std::future<bool> remove_data(const std::string& key) = 0;
    virtual std::future<bool> remove_all_data() = 0;
    // Writes everything issued before it to the storage medium.
    virtual std::future<bool> flush() = 0;
    virtual void init() = 0;
    virtual bool is_initialized() = 0;

protected:
    ~Persistency_interface() = default;
};

} // namespace oz::dm::foundation::persistency
