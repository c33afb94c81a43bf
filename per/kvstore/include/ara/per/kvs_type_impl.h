#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ara/per/kvs_type.h"
#include "ara/per/kvs_type_internal_type.h"
#include "configuration_helper/daemon_protocol_definitions.h"

namespace ara::per {

// The data behind a KvsType handle, shared by all copies of the handle.
class KvsType::Impl {
public:
    using UpdateMethod = configuration_helper::daemon_protocol_definitions::UpdateMethod;

    // Default value: object without members, status kNotFound.
    Impl();
    Impl(Type type, KvsTypeInternalType items);
    // Binary value of the length bytes at data.
    Impl(const void* data, unsigned long length);

    std::string GetKeyImpl() const;
    void SetKeyImpl(const std::string& key);
    Status GetStatusImpl() const;
    void SetStatusImpl(Status status);
    Type GetTypeImpl() const;
    bool IsIntegerImpl() const;
    bool IsUnsignedIntegerImpl() const;

    std::int32_t GetIntImpl() const;
    std::uint32_t GetUIntImpl() const;
    std::int64_t GetInt64Impl() const;
    std::uint64_t GetUInt64Impl() const;
    float GetFloatImpl() const;
    double GetDoubleImpl() const;
    bool GetBoolImpl() const;
    std::string GetStringImpl() const;
    std::vector<std::uint8_t> GetBinaryImpl();
    void GetBinary(void* target, unsigned long size);

    void AddArrayItemImpl(const KvsType& item);
    std::size_t GetNumberOfArrayItemsImpl() const;
    KvsType GetNextArrayItemImpl();
    void ResetArrayItemGetterImpl();

    void SetVersionImpl(std::uint16_t version);
    std::uint16_t GetVersionImpl() const;
    void SetUpdateMethod(UpdateMethod method);
    UpdateMethod GetUpdateMethod() const;

    std::uint32_t calculateChecksum() const;
    void updateChecksum();

    static const std::string& getKvsTypeAsString(Type type);
    static const std::string& GetStatusAsString(Status status);

    // For the library's readers: set the type, load a stored checksum, append
    // a text item or a member without touching the status.
    void SetTypeImpl(Type type) { m_type = type; }
    std::uint32_t GetChecksumImpl() const { return m_checksum; }
    void SetChecksumImpl(std::uint32_t checksum) { m_checksum = checksum; }
    void AddStringItemImpl(const std::string& text);
    void AddMemberImpl(const KvsType& member);
    const KvsTypeInternalType& items() const { return m_items; }

private:
    [[noreturn]] void fail_cast(const char* function, int line, const char* suffix = "") const;

    std::string m_key;
    std::uint32_t m_checksum = 0;
    Status m_status;
    KvsTypeInternalType m_items;
    Type m_type;
    std::uint16_t m_version = 0;
    UpdateMethod m_update_method = UpdateMethod::keep_existing;
};

} // namespace ara::per
