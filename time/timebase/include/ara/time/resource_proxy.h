#pragma once

// Resource proxies: an instance identifier names a time base; FindResource
// turns it into a handle, and a proxy built from the handle owns the time
// base and its clock provider. What the conversion operations return must
// not be used after the proxy is gone. Failures throw std::runtime_error.

#include <memory>
#include <string>

#include "ara/time/time_base.h"

namespace oz::time::tsp {
class Time_Synchronization_Provider;
}

namespace ara::time {

class InstanceIdentifier {
public:
    explicit InstanceIdentifier(std::string text) : m_text(std::move(text)) {}
    explicit InstanceIdentifier(const char* text) : m_text(text) {}
    explicit InstanceIdentifier(char character) : m_text(1, character) {}
    const std::string& toString() const { return m_text; }

    // "*": any instance; never destroyed, so that a proxy made while exit()
    // destroys the statics still finds it.
    static const InstanceIdentifier& Any;

private:
    std::string m_text;
};

struct Time_base_handle {
    std::string name;
    TimeBaseType type = TimeBaseType::kPureLocal;
    std::string provider_name;
};

class MasterTimeBaseResourceProxy {
public:
    using HandleType = Time_base_handle;

    // Makes offset master time bases; derive to replace it.
    class MasterTimeBaseResourceProxy_impl {
    public:
        virtual ~MasterTimeBaseResourceProxy_impl() = default;
        virtual std::unique_ptr<GeneralTimeBase>
        createOffsetMaster(std::unique_ptr<oz::time::tsp::Time_Synchronization_Provider> provider);
    };

    // "pure_local", "local", "*" and "offset".
    static HandleType FindResource(const InstanceIdentifier& identifier);

    explicit MasterTimeBaseResourceProxy(HandleType handle);
    MasterTimeBaseResourceProxy(HandleType handle, std::unique_ptr<MasterTimeBaseResourceProxy_impl> factory);
    ~MasterTimeBaseResourceProxy();
    MasterTimeBaseResourceProxy(const MasterTimeBaseResourceProxy&) = delete;
    MasterTimeBaseResourceProxy& operator=(const MasterTimeBaseResourceProxy&) = delete;

    HandleType GetHandle() const { return m_handle; }
    TimeBaseType getType() const;
    PureLocalTB& asPureLocal();
    OffsetMasterTB& asOffsetMaster();
    SynchMasterTB& asSynchMaster();

private:
    void setup();

    std::unique_ptr<MasterTimeBaseResourceProxy_impl> m_factory;
    HandleType m_handle;
    std::unique_ptr<GeneralTimeBase> m_time_base;
};

class SlaveTimeBaseResourceProxy {
public:
    using HandleType = Time_base_handle;

    // "pure_local", "local", "*" and "synchronized".
    static HandleType FindResource(const InstanceIdentifier& identifier);

    explicit SlaveTimeBaseResourceProxy(const HandleType& handle);
    ~SlaveTimeBaseResourceProxy();
    SlaveTimeBaseResourceProxy(const SlaveTimeBaseResourceProxy&) = delete;
    SlaveTimeBaseResourceProxy& operator=(const SlaveTimeBaseResourceProxy&) = delete;

    HandleType GetHandle() const { return m_handle; }
    TimeBaseType getType() const;
    PureLocalTB& asPureLocal();
    OffsetSlaveTB& asOffsetSlave();
    SynchSlaveTB& asSynchSlave();

private:
    HandleType m_handle;
    std::unique_ptr<GeneralTimeBase> m_time_base;
};

} // namespace ara::time
