/*
 * Turns an instance identifier into a time base in two steps. FindResource() maps the text to a
 * handle and opens nothing; the proxy's constructor then makes the provider the handle names,
 * moves it into a time base of the handle's type and keeps that base until the proxy ends. The
 * as...() methods compare the type of the base with the one asked for before they hand out a
 * reference. Master and slave proxies share the helpers at the top but accept different
 * identifiers and types.
 */
#include "ara/time/resource_proxy.h"

#include <stdexcept>

#include "ara/log/logging.h"
#include "time_base_impl.h"

namespace ara::time {

const InstanceIdentifier& InstanceIdentifier::Any = *new const InstanceIdentifier("*");

namespace {

// These names travel in Time_base_handle::provider_name from FindResource() to make_provider(),
// which compares the whole text. A handle filled in by hand has to use the same spelling.
constexpr const char* local_provider = "tsp_impl_local_os_time";
constexpr const char* ptp_provider = "tsp_impl_telm1_synch_slave";

// Called anew wherever a logger is needed, so the proxies hold no logger of their own.
ara::log::Logger& master_logger()
{
    return ara::log::CreateLogger("TYMP", "time synchronization MasterTimeBaseResourceProxy");
}

ara::log::Logger& slave_logger()
{
    return ara::log::CreateLogger("TYSP", "time synchronization SlaveTimeBaseResourceProxy");
}

// Logs the text and throws it as std::runtime_error. Being noreturn, it can end a switch branch or
// a failed check with no return or break after it.
[[noreturn]] void fail(ara::log::Logger& logger, const std::string& text)
{
    logger.LogInfo() << text;
    throw std::runtime_error(text);
}

// Used by both proxies, so "*" gives the pure local base on either side, never an offset or
// synchronised one. The comparison is exact: "Local" is not accepted.
bool is_pure_local(const std::string& text)
{
    return text == "pure_local" || text == "local" || text == InstanceIdentifier::Any.toString();
}

// Null for an unknown provider name.
impl::Provider make_provider(const std::string& name)
{
    if (name == local_provider) {
        return std::make_unique<oz::time::tsp::TSP_Impl_Local_OS_Time>(
            ara::log::CreateLogger("NOTS", "time synchronization provider local OS time without tsyn timestamps "));
    }
    // The constructor of this provider searches for the PTP device and opens it, so the system
    // calls happen while the proxy is being made. A missing device does not fail here; the
    // provider falls back to another clock.
    if (name == ptp_provider) {
        return std::make_unique<oz::time::tsp::TSP_Impl_TELM1_Synch_Slave>();
    }
    return nullptr;
}

// The type check comes first so that an ordinary mismatch ends in a std::runtime_error with the
// caller's text. If a base reports the right type but does not implement Interface, which a
// derived factory could bring about, the dynamic_cast throws std::bad_cast instead.
template <typename Interface>
Interface& convert(GeneralTimeBase& base, TimeBaseType type, ara::log::Logger& logger, const char* text)
{
    if (base.getType() != type) {
        fail(logger, text);
    }
    return dynamic_cast<Interface&>(base);
}

} // namespace

// The default that setup() uses for kOffsetMaster. The provider moves into the new base, which
// owns it from then on.
std::unique_ptr<GeneralTimeBase> MasterTimeBaseResourceProxy::MasterTimeBaseResourceProxy_impl::createOffsetMaster(
    std::unique_ptr<oz::time::tsp::Time_Synchronization_Provider> provider)
{
    return std::make_unique<impl::OffsetMasterTB_impl>(std::move(provider), nullptr);
}

// "offset" gives the name "offset", the type kOffsetMaster and the PTP provider. No identifier
// leads to kSynchMaster; such a proxy needs a handle filled in by the caller.
MasterTimeBaseResourceProxy::HandleType MasterTimeBaseResourceProxy::FindResource(const InstanceIdentifier& identifier)
{
    auto& logger = master_logger();
    const auto& text = identifier.toString();
    if (is_pure_local(text)) {
        logger.LogInfo() << "MasterTimeBaseResourceProxy::FindResource() found pure_local";
        return {"pure_local", TimeBaseType::kPureLocal, local_provider};
    }
    if (text == "offset") {
        logger.LogInfo() << "MasterTimeBaseResourceProxy::FindResource() found offset";
        return {"offset", TimeBaseType::kOffsetMaster, ptp_provider};
    }
    // An identifier of the slave side, such as "synchronized", ends here too and throws.
    logger.LogInfo() << "MasterTimeBaseResourceProxy::FindResource() cannot assign instance identifier:" << text;
    throw std::runtime_error("cannot assign instance identifier: " + text);
}

// Delegates with the default factory, so both constructors go through the same setup().
MasterTimeBaseResourceProxy::MasterTimeBaseResourceProxy(HandleType handle)
    : MasterTimeBaseResourceProxy(std::move(handle), std::make_unique<MasterTimeBaseResourceProxy_impl>())
{}

MasterTimeBaseResourceProxy::MasterTimeBaseResourceProxy(HandleType handle,
                                                         std::unique_ptr<MasterTimeBaseResourceProxy_impl> factory)
    : m_factory(std::move(factory)), m_handle(std::move(handle))
{
    // Runs in the body because it reads both m_factory and m_handle. If it throws, no proxy exists
    // and its destructor does not run; the members already made are released.
    setup();
}

// Ends the time base, and with it its provider, before the factory and the handle go. References
// from the as...() methods are dangling from here on.
MasterTimeBaseResourceProxy::~MasterTimeBaseResourceProxy() { m_time_base.reset(); }

void MasterTimeBaseResourceProxy::setup()
{
    auto& logger = master_logger();
    logger.LogVerbose() << "MasterTimeBaseResourceProxy::setup() Entry";
    // Made before the type is looked at: provider name and type are independent fields, so a
    // handle filled in by hand may pair a pure local base with the PTP provider.
    auto provider = make_provider(m_handle.provider_name);
    if (!provider) {
        fail(logger,
             "MasterTimeBaseResourceProxy::setup() cannot assign time synchronization provider: " +
                 m_handle.provider_name);
    }
    switch (m_handle.type) {
    case TimeBaseType::kOffsetMaster:
        // The one type that goes through the replaceable factory. A derived factory must return an
        // object, since getType() and the conversions dereference it.
        m_time_base = m_factory->createOffsetMaster(std::move(provider));
        break;
    case TimeBaseType::kPureLocal:
        m_time_base = std::make_unique<impl::PureLocalTB_impl>(std::move(provider));
        break;
    case TimeBaseType::kSynchMaster:
        m_time_base = std::make_unique<impl::SynchMasterTB_impl>(std::move(provider));
        break;
    // The slave types end here. The provider made above is released as the exception leaves the
    // method.
    default:
        fail(logger, "MasterTimeBaseResourceProxy::setup() bad time base type");
    }
    logger.LogVerbose() << "MasterTimeBaseResourceProxy::setup() Exit";
}

// Asks the time base, not the handle, so with a derived factory the answer is that of the object
// it made.
TimeBaseType MasterTimeBaseResourceProxy::getType() const { return m_time_base->getType(); }

// On a proxy made from "offset" this throws, as its base reports kOffsetMaster.
PureLocalTB& MasterTimeBaseResourceProxy::asPureLocal()
{
    return convert<PureLocalTB>(*m_time_base, TimeBaseType::kPureLocal, master_logger(),
                                "MasterTimeBaseResourceProxy::asPureLocal() time base type does not match");
}

OffsetMasterTB& MasterTimeBaseResourceProxy::asOffsetMaster()
{
    return convert<OffsetMasterTB>(*m_time_base, TimeBaseType::kOffsetMaster, master_logger(),
                                   "MasterTimeBaseResourceProxy::asOffsetMaster() time base type does not match");
}

// Throws for any handle that FindResource() of this class returns, since those are pure local or
// offset ones.
SynchMasterTB& MasterTimeBaseResourceProxy::asSynchMaster()
{
    return convert<SynchMasterTB>(*m_time_base, TimeBaseType::kSynchMaster, master_logger(),
                                  "MasterTimeBaseResourceProxy::asSynchMaster() time base type does not match");
}

// Takes the same pure local names as the master side, but "synchronized" in place of "offset". It
// never returns kOffsetSlave.
SlaveTimeBaseResourceProxy::HandleType SlaveTimeBaseResourceProxy::FindResource(const InstanceIdentifier& identifier)
{
    auto& logger = slave_logger();
    const auto& text = identifier.toString();
    if (is_pure_local(text)) {
        logger.LogInfo() << "SlaveTimeBaseResourceProxy::FindResource() found pure_local";
        return {"pure_local", TimeBaseType::kPureLocal, local_provider};
    }
    if (text == "synchronized") {
        logger.LogInfo() << "SlaveTimeBaseResourceProxy::FindResource() found synchronized";
        return {"synchronized", TimeBaseType::kSynchSlave, ptp_provider};
    }
    logger.LogInfo() << "SlaveTimeBaseResourceProxy::FindResource() cannot assign instance identifier:" << text;
    throw std::runtime_error("SlaveTimeBaseResourceProxy::FindResource() cannot assign instance identifier: " + text);
}

// Does in its body what setup() does for the master, without a factory to replace. An exception
// leaves no proxy behind.
SlaveTimeBaseResourceProxy::SlaveTimeBaseResourceProxy(const HandleType& handle) : m_handle(handle)
{
    auto& logger = slave_logger();
    logger.LogInfo() << "SlaveTimeBaseResourceProxy::SlaveTimeBaseResourceProxy() Entry";
    auto provider = make_provider(m_handle.provider_name);
    if (!provider) {
        fail(logger,
             "SlaveTimeBaseResourceProxy::SlaveTimeBaseResourceProxy() cannot assign time synchronization provider: " +
                 m_handle.provider_name);
    }
    switch (m_handle.type) {
    // Reached with a handle whose type the caller has set, as FindResource() above does not give
    // it.
    case TimeBaseType::kOffsetSlave:
        m_time_base = std::make_unique<impl::OffsetSlaveTB_impl>(std::move(provider));
        break;
    case TimeBaseType::kPureLocal:
        m_time_base = std::make_unique<impl::PureLocalTB_impl>(std::move(provider));
        break;
    case TimeBaseType::kSynchSlave:
        // Unlike the other bases, this one is handed two loggers along with its provider.
        m_time_base = std::make_unique<impl::SynchSlaveTB_impl>(
            std::move(provider), ara::log::CreateLogger("TYSS", "time synchronization SynchSlaveTB"),
            ara::log::CreateLogger("NOTS", "time synchronization SynchSlaveTB without tsyn timestamps"));
        break;
    // The master types end here, so a handle for "offset" from the master proxy is refused.
    default:
        fail(logger, "SlaveTimeBaseResourceProxy::SlaveTimeBaseResourceProxy() bad time base type");
    }
    logger.LogInfo() << "SlaveTimeBaseResourceProxy::SlaveTimeBaseResourceProxy() Exit";
}

// The time base and the clock it owns end here; for the PTP provider that closes the device.
SlaveTimeBaseResourceProxy::~SlaveTimeBaseResourceProxy() { m_time_base.reset(); }

TimeBaseType SlaveTimeBaseResourceProxy::getType() const { return m_time_base->getType(); }

PureLocalTB& SlaveTimeBaseResourceProxy::asPureLocal()
{
    return convert<PureLocalTB>(*m_time_base, TimeBaseType::kPureLocal, slave_logger(),
                                "SlaveTimeBaseResourceProxy::asPureLocal() time base type does not match");
}

// Works for a proxy whose handle was given kOffsetSlave by the caller; handles from FindResource()
// make it throw.
OffsetSlaveTB& SlaveTimeBaseResourceProxy::asOffsetSlave()
{
    return convert<OffsetSlaveTB>(*m_time_base, TimeBaseType::kOffsetSlave, slave_logger(),
                                  "SlaveTimeBaseResourceProxy::asOffsetSlave() time base type does not match");
}

// Succeeds for a proxy made from "synchronized"; one made from "*" is pure local and throws.
SynchSlaveTB& SlaveTimeBaseResourceProxy::asSynchSlave()
{
    return convert<SynchSlaveTB>(*m_time_base, TimeBaseType::kSynchSlave, slave_logger(),
                                 "SlaveTimeBaseResourceProxy::asSynchSlave() time base type does not match");
}

} // namespace ara::time
