#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/per/key_value_storage_backend.h"
#include "configuration_helper/daemon_protocol_definitions.h"

namespace configuration_helper {
class JsonGenerator;
class JsonParser;
class JsonSocket;
} // namespace configuration_helper

namespace ara::per {

// A storage served by the persistency daemon: every operation is one request
// and one reply over the process's connection for this storage. At opening,
// the storage's initial data is handed to the daemon when the daemon's copy
// is out of date.
class KeyValueStorageDaemon : public KeyValueStorageBase::Impl {
public:
    using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;

    // How long a reply may take before the connection is given up.
    static constexpr std::chrono::milliseconds default_reply_timeout{30000};

    KeyValueStorageDaemon(std::string port_name, std::string initial_data_path,
                          std::chrono::milliseconds reply_timeout = default_reply_timeout);

    bool isReadOnly() const override;
    std::vector<std::string> getAllKeys() const override;
    bool hasKey(const std::string& key) const override;
    KvsType getValue(const std::string& key) const override;
    void setValue(const std::string& key, const KvsType& value) override;
    void removeKey(const std::string& key) override;
    void removeAllKeys() override;
    void syncToLocalStorage() override;
    bool ExtIsReadOnly() const override;
    // 0 ok, 1 the daemon refused, 2 no valid reply, 3 write limit exceeded.
    std::uint8_t ExtGetErrorCode() const override;
    // Says goodbye to the daemon and closes the connection; never throws.
    ~KeyValueStorageDaemon() override;

private:
    std::unique_ptr<configuration_helper::JsonSocket> connectToDaemon();
    bool sendAndGet(const configuration_helper::JsonGenerator& request, word name, std::string& output) const;
    bool sendAndGet(const configuration_helper::JsonGenerator& request, std::string& output) const;
    void sendAndEvaluate(const configuration_helper::JsonGenerator& request);
    bool updateErrorCode(const configuration_helper::JsonParser& reply) const;
    bool getReadOnlyStatus();
    void sendInitialData();
    configuration_helper::JsonParser receive_reply() const;

    std::string m_port_name;
    std::string m_initial_data_path;
    // Set by the daemon's storage errors; afterwards the layer above refuses
    // changes.
    mutable bool m_read_only = false;
    std::unique_ptr<configuration_helper::JsonSocket> m_socket;
    mutable std::uint8_t m_error_code = 0;
    unsigned short m_reply_timeout_ms;
};

} // namespace ara::per
