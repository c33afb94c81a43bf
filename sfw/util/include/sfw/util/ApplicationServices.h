#ifndef SFW_UTIL_APPLICATIONSERVICES_H
#define SFW_UTIL_APPLICATIONSERVICES_H

// The framework libraries that a host process loads do not see one another's
// globals; they share objects through one process-wide registry keyed by
// type. The key is the text of the type's run-time name, never the address
// of a type_info: two libraries that each carry their own copy of a type's
// run-time information still meet on one entry.
//
// Lock discipline: every locator serialises itself with a recursive mutex
// and asks its children while holding it (parent before child). No lock of
// a locator is held while a log line is written or while a registered object
// is finally released, because writing a log line looks the host dispatcher
// up here under the log channel's own lock.

#include <Poco/Any.h>
#include <Poco/SharedPtr.h>

#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

class ServiceLocator {
public:
    ServiceLocator();
    explicit ServiceLocator(ServiceLocator* parent);
    virtual ~ServiceLocator();

    ServiceLocator(const ServiceLocator&) = delete;
    ServiceLocator& operator=(const ServiceLocator&) = delete;

    // Removes every entry here and in the children; the objects' last
    // release runs after the lock was given up.
    void clear();

    // Same object again: true, nothing changes. Another object under a taken
    // type: false with a warning, the first one stays.
    template <class T>
    bool registerService(const Poco::SharedPtr<T>& obj)
    {
        if (obj.isNull()) {
            return false;
        }
        if (getService<T>().get() == obj.get()) {
            return true;
        }
        return insert(&typeid(T), Poco::Any(obj));
    }

    // The object of T here or in a descendant; null when none. An entry of
    // another type under T's key throws Poco::BadCastException.
    template <class T>
    Poco::SharedPtr<T> getService()
    {
        Poco::Any value;
        if (!find(&typeid(T), value)) {
            return Poco::SharedPtr<T>();
        }
        return Poco::AnyCast<Poco::SharedPtr<T>>(value);
    }

    // Removes every entry of T here and in all descendants.
    template <class T>
    bool unregisterService()
    {
        bool removed = erase(&typeid(T));
        if (removed) {
            while (erase(&typeid(T))) {
            }
        }
        return removed;
    }

    // Removes the entry that holds this very object, here or in a
    // descendant, looked at and removed under that locator's lock in one
    // step: an entry of T that another library put there (also one that
    // replaced this object meanwhile) stays.
    template <class T>
    bool unregisterService(const Poco::SharedPtr<T>& obj)
    {
        if (obj.isNull()) {
            return false;
        }
        const void* const target = obj.get();
        return eraseIf(&typeid(T), [target](const Poco::Any& value) {
            const Poco::SharedPtr<T>* held = Poco::AnyCast<Poco::SharedPtr<T>>(&value);
            return held != nullptr && held->get() == target;
        });
    }

    // The key under which a type is stored: its run-time name without a
    // leading '*' (which marks a name the compiler keeps local).
    static std::string keyOf(const std::type_info* type);

protected:
    bool contains(const std::type_info* type);
    bool find(const std::type_info* type, Poco::Any& out);
    bool erase(const std::type_info* type);
    // The first entry of the type here or in a descendant that `matches`
    // accepts (asked under the lock that guards it); true when one went.
    bool eraseIf(const std::type_info* type, const std::function<bool(const Poco::Any&)>& matches);
    bool insert(const std::type_info* type, Poco::Any value);
    void addChildLocator(ServiceLocator* child);
    void removeChildLocator(ServiceLocator* child);

private:
    struct InjectorPImpl;

    void takeAll(std::vector<Poco::Any>& out);

    ServiceLocator* parentInjector;
    InjectorPImpl* implDetail;
    std::vector<ServiceLocator*> children;
};

class ApplicationServices {
public:
    template <class T>
    static bool registerService(Poco::SharedPtr<T> obj)
    {
        ServiceLocator* locator = getLocator();
        return locator != nullptr && locator->registerService<T>(obj);
    }

    template <class T>
    static Poco::SharedPtr<T> getService()
    {
        ServiceLocator* locator = getLocator();
        return locator != nullptr ? locator->getService<T>() : Poco::SharedPtr<T>();
    }

    template <class T>
    static bool unregisterService()
    {
        ServiceLocator* locator = getLocator();
        return locator != nullptr && locator->unregisterService<T>();
    }

    // Removes only the entry that holds this very object: a library that
    // leaves must not take away what another one published.
    template <class T>
    static bool unregisterService(const Poco::SharedPtr<T>& obj)
    {
        ServiceLocator* locator = getLocator();
        return locator != nullptr && locator->unregisterService<T>(obj);
    }

    static void clear();

    // The process-wide locator; null only after it was destroyed at exit.
    static ServiceLocator* getLocator();

private:
    ApplicationServices() = delete;
};

#endif
