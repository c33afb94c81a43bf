/*
 * Keeps services in a tree of locators, each with a map from type name to value under its own
 * mutex. A lookup or removal tries its own map first, then goes down through the child locators,
 * and does not turn to the parent. Where locks nest, they are taken from parent to child. Removed
 * values are kept until the locks are released, so their destructors run without them.
 * ApplicationServices hands out one process-wide root, and null once that root is going away at
 * exit.
 */
#include "sfw/util/ApplicationServices.h"

#include "LogLine.h"

#include <Poco/Mutex.h>

#include <algorithm>
#include <atomic>

struct ServiceLocator::InjectorPImpl {
    using servicesMap_t = std::map<std::string, Poco::Any>;
    servicesMap_t services;
    Poco::Mutex mutex;
};

ServiceLocator::ServiceLocator() : ServiceLocator(nullptr) {}

// The map and mutex exist before the parent learns of this locator, because from then on another
// thread can walk into it. The parent has to outlive its children, whose destructors call it.
ServiceLocator::ServiceLocator(ServiceLocator* parent)
    : parentInjector(parent), implDetail(new InjectorPImpl)
{
    if (parentInjector != nullptr) {
        parentInjector->addChildLocator(this);
    }
}

ServiceLocator::~ServiceLocator()
{
    // Leave the parent first: its walks lock this mutex, so they must not reach this locator once
    // implDetail is gone.
    if (parentInjector != nullptr) {
        parentInjector->removeChildLocator(this);
    }
    delete implDetail;
}

std::string ServiceLocator::keyOf(const std::type_info* type)
{
    const char* name = type->name();
    // A name with a leading star and the same name without it must give one key: "*3Foo" and
    // "3Foo" both become "3Foo".
    if (*name == '*') {
        ++name;
    }
    return name;
}

bool ServiceLocator::contains(const std::type_info* type)
{
    const std::string key = keyOf(type);
    Poco::Mutex::ScopedLock lock(implDetail->mutex);
    if (implDetail->services.count(key) != 0) {
        return true;
    }
    // The lock stays held during the walk, so another thread cannot take a child off the list and
    // destroy it before it was asked.
    for (ServiceLocator* child : children) {
        if (child->contains(type)) {
            return true;
        }
    }
    return false;
}

bool ServiceLocator::find(const std::type_info* type, Poco::Any& out)
{
    const std::string key = keyOf(type);
    Poco::Mutex::ScopedLock lock(implDetail->mutex);
    auto it = implDetail->services.find(key);
    if (it != implDetail->services.end()) {
        out = it->second;
        return true;
    }
    for (ServiceLocator* child : children) {
        if (child->find(type, out)) {
            return true;
        }
    }
    // A miss overwrites `out` with a null pointer value, so nothing the caller had in it passes
    // for a result.
    out = Poco::Any(nullptr);
    return false;
}

bool ServiceLocator::erase(const std::type_info* type)
{
    const std::string key = keyOf(type);
    Poco::Any kept;  // released after the lock, so a destructor never runs under it
    bool removed = false;
    std::vector<ServiceLocator*> toAsk;
    {
        Poco::Mutex::ScopedLock lock(implDetail->mutex);
        auto it = implDetail->services.find(key);
        if (it != implDetail->services.end()) {
            kept = it->second;
            implDetail->services.erase(it);
            removed = true;
        } else {
            // Children are asked only when the key is not here, so one call removes at most one
            // entry. The copy lets them be asked with this lock released.
            toAsk = children;
        }
    }
    for (ServiceLocator* child : toAsk) {
        if (child->erase(type)) {
            return true;
        }
    }
    return removed;
}

bool ServiceLocator::eraseIf(const std::type_info* type, const std::function<bool(const Poco::Any&)>& matches)
{
    const std::string key = keyOf(type);
    Poco::Any kept;  // released after the lock, so a destructor never runs under it
    std::vector<ServiceLocator*> toAsk;
    {
        Poco::Mutex::ScopedLock lock(implDetail->mutex);
        auto it = implDetail->services.find(key);
        // `matches` runs under the lock, so the value it accepted is the value erased. After a
        // refusal the entry stays and the children are still asked, unlike in erase.
        if (it != implDetail->services.end() && matches(it->second)) {
            kept = it->second;
            implDetail->services.erase(it);
            return true;
        }
        toAsk = children;
    }
    for (ServiceLocator* child : toAsk) {
        if (child->eraseIf(type, matches)) {
            return true;
        }
    }
    return false;
}

bool ServiceLocator::insert(const std::type_info* type, Poco::Any value)
{
    const std::string key = keyOf(type);
    bool inserted = false;
    {
        Poco::Mutex::ScopedLock lock(implDetail->mutex);
        // emplace leaves an existing entry alone, so the first registration wins. Only this
        // locator's own map is checked.
        inserted = implDetail->services.emplace(key, value).second;
    }
    if (!inserted) {
        // Logged after the lock is released, because a log channel may look up a service itself.
        sfw_util::logLine(Poco::Message::PRIO_WARNING, __FILE__, __LINE__,
                          "Instance of type '" + key + "' is already registered");
    }
    return inserted;
}

void ServiceLocator::addChildLocator(ServiceLocator* child)
{
    Poco::Mutex::ScopedLock lock(implDetail->mutex);
    children.push_back(child);
}

void ServiceLocator::removeChildLocator(ServiceLocator* child)
{
    Poco::Mutex::ScopedLock lock(implDetail->mutex);
    auto it = std::find(children.begin(), children.end(), child);
    if (it != children.end()) {
        children.erase(it);
    }
}

void ServiceLocator::takeAll(std::vector<Poco::Any>& out)
{
    Poco::Mutex::ScopedLock lock(implDetail->mutex);
    for (auto& entry : implDetail->services) {
        out.push_back(entry.second);
    }
    // The copies in `out` keep shared services alive past this line. The children are emptied too
    // but stay registered.
    implDetail->services.clear();
    for (ServiceLocator* child : children) {
        child->takeAll(out);
    }
}

void ServiceLocator::clear()
{
    std::vector<Poco::Any> taken;
    takeAll(taken);
    // `taken` goes out of scope here, after every lock was released.
}

namespace {

// Trivially destructible, so it can still be read after the locator's holder
// was destroyed at exit: late callers then get null instead of a dead object.
std::atomic<bool> g_locatorGone{false};

struct LocatorHolder {
    Poco::SharedPtr<ServiceLocator> locator{new ServiceLocator};
    ~LocatorHolder()
    {
        // The flag goes up before the services are destroyed: a destructor that asks for the
        // locator gets null.
        g_locatorGone.store(true);
        locator.reset();
    }
};

}  // namespace

ServiceLocator* ApplicationServices::getLocator()
{
    if (g_locatorGone.load()) {
        return nullptr;
    }
    // Built on the first call; the language makes other threads wait until it is complete.
    static LocatorHolder holder;
    return holder.locator.get();
}

void ApplicationServices::clear()
{
    if (ServiceLocator* locator = getLocator()) {
        locator->clear();
    }
}
