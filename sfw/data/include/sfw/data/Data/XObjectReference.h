#ifndef SFW_DATA_DATA_XOBJECTREFERENCE_H
#define SFW_DATA_DATA_XOBJECTREFERENCE_H

// A property value that points at another XObject without owning it. Set to
// a live object it watches that object's Destroyed event and, when the
// object goes, keeps a placeholder copy of its identity, so it never holds a
// dangling pointer. Set from text (an element URI or a JSON identity) it
// keeps a placeholder and asks its resolver on every read whether the named
// object now exists.

#include "sfw/data/Data/Base/Property.h"
#include "sfw/data/Data/Base/PropertyValueObjectReference.h"
#include "sfw/data/Data/UseMarks.h"
#include "sfw/data/Data/XObject.h"

#include <Poco/JSON/Object.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>
#include <Poco/UUID.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Wexa {
namespace Data {

class Element;
class ReferenceWatch;

// A stand-in for an object that a reference names but cannot reach: only
// the identity (type, id, name, uri).
class DummyObject : public XObject {
public:
    // An element URI "/service/resource/element-uuid"; throws
    // Poco::InvalidArgumentException "Invalid XObject URI" for another
    // number of segments and Poco::SyntaxException for a bad id.
    explicit DummyObject(const std::string& uri);
    // A JSON identity with "id", "name" and an element URI as "uri"; throws
    // like the URI form, Poco::NullPointerException for null and
    // Poco::DataException for a bad identity.
    explicit DummyObject(const Poco::JSON::Object::Ptr& json);
    explicit DummyObject(const XObject& other);
    ~DummyObject() override = default;

    static DummyObject* createFromUri(const std::string& uri) { return new DummyObject(uri); }
    static DummyObject* createFromJSON(const Poco::JSON::Object::Ptr& json) { return new DummyObject(json); }
};

class IReferenceResolver {
public:
    virtual ~IReferenceResolver() = default;

    // Finds the live object that the placeholder `reference` names.
    virtual bool resolve(const XObject* reference, XObject*& out) = 0;
    // As resolve; a resolver whose objects are shared keeps the found one
    // alive in `hold`, so that it cannot end before the caller watches it.
    virtual bool resolveHeld(const XObject* reference, XObject*& out, std::shared_ptr<void>& hold)
    {
        hold = nullptr;
        return resolve(reference, out);
    }
};

// Asks its resolvers in the order they were added; the first that finds
// the object wins. Its own mutex guards the list only: a member is asked
// without it, so that the member may take the locks of the objects it
// searches (which come before), and removing a member waits for the
// look-ups running in it on other threads.
class CombinedReferenceResolver : public IReferenceResolver {
public:
    using ResolverContainer = std::vector<IReferenceResolver*>;

    CombinedReferenceResolver() = default;
    CombinedReferenceResolver(const CombinedReferenceResolver&) = delete;
    CombinedReferenceResolver& operator=(const CombinedReferenceResolver&) = delete;
    ~CombinedReferenceResolver() override = default;

    bool addReferenceResolver(IReferenceResolver* resolver);
    bool removeReferenceResolver(IReferenceResolver* resolver);

    bool resolve(const XObject* reference, XObject*& out) override;
    bool resolveHeld(const XObject* reference, XObject*& out, std::shared_ptr<void>& hold) override;

private:
    ResolverContainer m_resolver;
    // The members being asked, by the asking threads.
    UseMarks<IReferenceResolver> m_inUse;
    // Taken last: never held while a member is asked.
    mutable std::mutex m_mutex;
};

class XObjectReference : public Base::PropertyValueObjectReference<XObject> {
public:
    using OneOf = std::set<std::string>;
    using alt_value_type = Element*;

    // The identity of what the reference shows, read at one moment.
    struct Identity {
        bool present = false;
        std::string name;
        Poco::UUID id;
        std::string uri;
        std::string type;
    };

    explicit XObjectReference(const OneOf& allowed = OneOf());
    // The target is taken without checking the allowed types.
    XObjectReference(XObject* target, const OneOf& allowed);
    XObjectReference(Element* target, const OneOf& allowed);
    XObjectReference(const XObjectReference& other);
    ~XObjectReference() override;

    // Takes the other's value; keeps its own allowed types and resolver.
    // Throws Poco::BugcheckException when its allowed types refuse the value.
    XObjectReference& operator=(const XObjectReference& other);

    bool isNull() const;
    bool isResolvedReference() const;
    void setReferenceResolver(IReferenceResolver* resolver) { m_resolver.store(resolver); }
    void addAllowedType(const std::string& identifier);
    // Throws Poco::BugcheckException "New allowed type set would not allow
    // current XObject reference" when the current value's type is not in it.
    void setAllowedTypes(const OneOf& allowed);
    OneOf getAllowedTypes() const;

    // The target, else the placeholder; throws Poco::NullPointerException
    // "Invalid XObject Reference without any value" when there is neither.
    // The pointer is the caller's to check: the target may end afterwards.
    // By value: each caller holds its own answer, which no later read, of
    // this reference or another on the same thread, changes.
    XObject* getValue() const;
    Identity identity() const;

    bool setValue(XObject* const& value) override;
    bool setValueFromString(const std::string& text) override;
    bool isValidValue(XObject* const& value) const override;
    bool isValidStringValue(const std::string& text) const override;
    // Whether the text names the object shown now (equal ids).
    bool equalsStringValue(const std::string& text) const override;

    Poco::Dynamic::Var getGenericValue() const override;
    Poco::Dynamic::Var toJSON(int expand) const override;
    // Whether the expression matches the name, else the id, else the uri.
    bool matches(const Poco::RegularExpression& regex) const override;
    bool matches(const Util::WildcardPattern& pattern) const override;

    // References without a value order after all others.
    using Base::PropertyValue<XObject*>::operator<;
    using Base::PropertyValue<XObject*>::operator>;
    using Base::PropertyValue<XObject*>::operator==;
    using Base::PropertyValue<XObject*>::operator!=;
    bool operator<(const Base::PropertyValue<XObject*>& other) const override;
    bool operator>(const Base::PropertyValue<XObject*>& other) const override;
    bool operator==(const Base::PropertyValue<XObject*>& other) const override;
    bool operator!=(const Base::PropertyValue<XObject*>& other) const override { return !(*this == other); }
    bool operator==(const XObjectReference& other) const
    {
        return *this == static_cast<const Base::PropertyValue<XObject*>&>(other);
    }
    bool operator!=(const XObjectReference& other) const { return !(*this == other); }

protected:
    // A new placeholder for the caller to delete, or false.
    bool parseString(const std::string& text, XObject*& out) const override;

private:
    friend class ReferenceWatch;

    XObject* read() const;
    template <typename Pattern>
    bool matchesIdentity(const Pattern& pattern) const;
    bool resolveReference(const XObject* reference, XObject*& out, std::shared_ptr<void>& hold) const;
    // Starts watching `target`; false (and a placeholder of it instead) when
    // it is already ending.
    bool watch(XObject* target) const;
    void unwatch() const;
    void onReferenceDestroyed(const XObject& dying);
    static Identity identityOf(const XObject* object);

    mutable Poco::Mutex m_mutexValue;
    mutable XObject* m_target = nullptr;
    mutable std::unique_ptr<DummyObject> m_valueDummy;
    OneOf m_oneOf;
    std::atomic<IReferenceResolver*> m_resolver{nullptr};
    Poco::SharedPtr<ReferenceWatch> m_watch;
};

namespace Base {

// The index key of a reference: the identity it showed when filed.
struct ReferenceIndexKey {
    explicit ReferenceIndexKey(const XObjectReference& reference) : identity(reference.identity()) {}

    bool operator<(const ReferenceIndexKey& other) const;
    bool matches(const Poco::RegularExpression& regex) const;
    bool matches(const Util::WildcardPattern& pattern) const;

    XObjectReference::Identity identity;
};

template <>
struct IndexKey<XObjectReference> {
    using type = ReferenceIndexKey;
};

template <>
struct IndexLookupTraits<ReferenceIndexKey> {
    static constexpr bool typed = false;
};

}  // namespace Base

class PropertyXObjectReference : public Base::Property<XObjectReference> {
public:
    PropertyXObjectReference(const Base::PropertyKey& key, Base::Object* parent, const XObjectReference& reference)
        : Base::Property<XObjectReference>(key, parent, reference)
    {
    }
    PropertyXObjectReference(const Base::PropertyKey& key, const XObjectReference& reference, Base::Object* parent)
        : Base::Property<XObjectReference>(key, reference, parent)
    {
    }
    PropertyXObjectReference(const Base::Property<XObjectReference>& other, Base::Object* parent)
        : Base::Property<XObjectReference>(other, parent)
    {
    }

    bool isResolvedReference() const { return m_value.isResolvedReference(); }
    bool isNull() const { return m_value.isNull(); }
    void setReferenceResolver(IReferenceResolver* resolver) { m_value.setReferenceResolver(resolver); }
    void addAllowedType(const std::string& identifier) { m_value.addAllowedType(identifier); }
    void setAllowedTypes(const XObjectReference::OneOf& allowed) { m_value.setAllowedTypes(allowed); }
};

}  // namespace Data
}  // namespace Wexa

#endif
