#include "sfw/data/Data/XObjectReference.h"

#include "DataLog.h"
#include "ReferenceWatch.h"
#include "sfw/data/Data/Element.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <functional>

namespace Wexa {
namespace Data {

using namespace Base;

namespace {

// Objects a resolver handed over alive, kept by the thread until its
// outermost call into a reference has let go of every reference mutex: the
// last owner ending an object there raises its Destroyed, which takes the
// mutexes of the references that watch it.
struct Held_objects {
    int depth = 0;
    std::vector<std::shared_ptr<void>> objects;
};

thread_local Held_objects t_held;

class Outer_call {
public:
    Outer_call() { ++t_held.depth; }
    ~Outer_call()
    {
        if (--t_held.depth == 0 && !t_held.objects.empty()) {
            std::vector<std::shared_ptr<void>> objects;
            objects.swap(t_held.objects);
            ++t_held.depth;  // an ending object may read references again
            objects.clear();
            --t_held.depth;
        }
    }
    Outer_call(const Outer_call&) = delete;
    Outer_call& operator=(const Outer_call&) = delete;
};

void keepUntilOuterCallEnds(std::shared_ptr<void>&& object)
{
    if (object) {
        t_held.objects.push_back(std::move(object));
    }
}

}  // namespace

XObjectReference* ReferenceWatch::enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owner != nullptr) {
        m_busy.push_back(std::this_thread::get_id());
    }
    return m_owner;
}

void ReferenceWatch::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_busy.begin(), m_busy.end(), std::this_thread::get_id());
    if (it != m_busy.end()) {
        m_busy.erase(it);
    }
    m_left.notify_all();
}

void ReferenceWatch::close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_owner = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    // Ends when a notification that has entered returns: it takes only the
    // reference's mutex, which the closing reference does not hold here, and
    // the target's set of watches, which nests nothing.
    m_left.wait(lock, [&] { return std::all_of(m_busy.begin(), m_busy.end(), [&](std::thread::id t) { return t == self; }); });
}

void ReferenceWatch::targetEnds(const XObject& dying)
{
    XObjectReference* owner = enter();
    if (owner == nullptr) {
        return;
    }
    try {
        owner->onReferenceDestroyed(dying);
    } catch (...) {
        // Runs inside the target's destructor: nothing may escape.
    }
    leave();
}

XObjectReference::XObjectReference(const OneOf& allowed)
    : PropertyValueObjectReference<XObject>(nullptr), m_oneOf(allowed), m_watch(new ReferenceWatch(this))
{
}

XObjectReference::XObjectReference(XObject* target, const OneOf& allowed) : XObjectReference(allowed)
{
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    if (target != nullptr && watch(target)) {
        m_target = target;
    }
}

XObjectReference::XObjectReference(Element* target, const OneOf& allowed)
    : XObjectReference(static_cast<XObject*>(target), allowed)
{
}

XObjectReference::XObjectReference(const XObjectReference& other)
    : PropertyValueObjectReference<XObject>(nullptr), m_watch(new ReferenceWatch(this))
{
    Poco::Mutex::ScopedLock theirs(other.m_mutexValue);
    Poco::Mutex::ScopedLock mine(m_mutexValue);
    m_oneOf = other.m_oneOf;
    m_resolver.store(other.m_resolver.load());
    if (other.m_target != nullptr) {
        // The other's mutex keeps its target from finishing its end.
        if (watch(other.m_target)) {
            m_target = other.m_target;
        }
    } else if (other.m_valueDummy) {
        m_valueDummy.reset(new DummyObject(*other.m_valueDummy));
    }
}

XObjectReference::~XObjectReference()
{
    {
        Poco::Mutex::ScopedLock lock(m_mutexValue);
        unwatch();
        m_target = nullptr;
    }
    // Without the mutex: a notification that has entered may be waiting for it.
    m_watch->close();
    m_valueDummy.reset();
}

XObjectReference& XObjectReference::operator=(const XObjectReference& other)
{
    if (&other == this) {
        return *this;
    }
    Outer_call outer;
    // Both mutexes, the one at the lower address first: two assignments in
    // opposite directions on two threads would otherwise each hold one and
    // wait for the other. The other's keeps its target from finishing its end.
    const bool theirsFirst = std::less<const Poco::Mutex*>()(&other.m_mutexValue, &m_mutexValue);
    Poco::Mutex::ScopedLock first(theirsFirst ? other.m_mutexValue : m_mutexValue);
    Poco::Mutex::ScopedLock second(theirsFirst ? m_mutexValue : other.m_mutexValue);
    XObject* value = other.read();
    if (value == nullptr) {
        unwatch();
        m_target = nullptr;
        m_valueDummy.reset();
        return *this;
    }
    if (!setValue(value)) {
        throw Poco::BugcheckException("XObject reference assignment refused by the allowed types");
    }
    return *this;
}

bool XObjectReference::watch(XObject* target) const
{
    target->addReferenceWatch(m_watch);
    if (!target->isDestroying()) {
        return true;
    }
    // Its end has begun and may have missed us: keep what it was instead.
    target->removeReferenceWatch(*m_watch);
    m_valueDummy.reset(new DummyObject(*target));
    return false;
}

void XObjectReference::unwatch() const
{
    if (m_target != nullptr) {
        m_target->removeReferenceWatch(*m_watch);
    }
}

void XObjectReference::onReferenceDestroyed(const XObject& dying)
{
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    // A notification that crossed a change of target or the reference's own
    // end concerns an object it no longer shows.
    if (m_target != &dying) {
        return;
    }
    unwatch();
    m_valueDummy.reset(new DummyObject(dying));
    m_target = nullptr;
}

bool XObjectReference::resolveReference(const XObject* reference, XObject*& out, std::shared_ptr<void>& hold) const
{
    out = nullptr;
    IReferenceResolver* resolver = m_resolver.load();
    if (reference == nullptr || resolver == nullptr) {
        return false;
    }
    try {
        return resolver->resolveHeld(reference, out, hold) && out != nullptr;
    } catch (const std::exception& e) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                     std::string("Caught Exception while trying to resolve XObject reference: ") + e.what());
        out = nullptr;
        return false;
    }
}

XObject* XObjectReference::read() const
{
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    if (m_target != nullptr) {
        return m_target;
    }
    if (!m_valueDummy) {
        return nullptr;
    }
    {
        XObject* found = nullptr;
        std::shared_ptr<void> hold;
        if (resolveReference(m_valueDummy.get(), found, hold)) {
            if (watch(found)) {
                m_target = found;
            }
        } else {
            SFW_DATA_LOG(Poco::Message::PRIO_TRACE, "getValuePriv Could not resolve internal reference to an actual "
                                                    "XObject. Going to use placeholder value.");
        }
        keepUntilOuterCallEnds(std::move(hold));
    }
    return m_target != nullptr ? m_target : m_valueDummy.get();
}

XObject* XObjectReference::getValue() const
{
    Outer_call outer;
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    XObject* const shown = read();
    if (shown == nullptr) {
        throw Poco::NullPointerException("Invalid XObject Reference without any value");
    }
    return shown;
}

bool XObjectReference::isNull() const
{
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    return m_target == nullptr && !m_valueDummy;
}

bool XObjectReference::isResolvedReference() const
{
    Outer_call outer;
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    read();
    return m_target != nullptr;
}

void XObjectReference::addAllowedType(const std::string& identifier)
{
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    m_oneOf.insert(identifier);
}

void XObjectReference::setAllowedTypes(const OneOf& allowed)
{
    Outer_call outer;
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    const XObject* current = read();
    if (current != nullptr && allowed.count(current->getType().identifier()) == 0) {
        throw Poco::BugcheckException("New allowed type set would not allow current XObject reference");
    }
    m_oneOf = allowed;
}

XObjectReference::OneOf XObjectReference::getAllowedTypes() const
{
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    return m_oneOf;
}

bool XObjectReference::isValidValue(XObject* const& value) const
{
    if (value == nullptr) {
        return false;
    }
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    return m_oneOf.empty() || m_oneOf.count(value->getType().identifier()) != 0;
}

bool XObjectReference::setValue(XObject* const& value)
{
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    if (!isValidValue(value)) {
        return false;
    }
    if (value == m_target) {
        return true;
    }
    XObject* const candidate = value;
    if (dynamic_cast<const DummyObject*>(candidate) != nullptr) {
        std::unique_ptr<DummyObject> copy(new DummyObject(*candidate));
        unwatch();
        m_target = nullptr;
        m_valueDummy = std::move(copy);
        return true;
    }
    unwatch();
    m_target = nullptr;
    if (watch(candidate)) {
        m_target = candidate;
    }
    return true;
}

bool XObjectReference::parseString(const std::string& text, XObject*& out) const
{
    out = nullptr;
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler());
        const Poco::JSON::Object::Ptr json = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
        out = DummyObject::createFromJSON(json);
        return true;
    } catch (const std::exception&) {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE, "String representation of XObject reference is no valid JSON string");
    }
    try {
        out = DummyObject::createFromUri(text);
        return true;
    } catch (const std::exception& e) {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE, std::string("Failed to create XObject Reference from URI: ") + e.what());
        // A reference a client sent: refused with its request's result.
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, "Failed to parse string representation for XObject refrence");
    }
    out = nullptr;
    return false;
}

bool XObjectReference::setValueFromString(const std::string& text)
{
    XObject* parsed = nullptr;
    if (!parseString(text, parsed)) {
        return false;
    }
    std::unique_ptr<XObject> placeholder(parsed);
    Outer_call outer;
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    XObject* found = nullptr;
    std::shared_ptr<void> hold;
    if (resolveReference(placeholder.get(), found, hold)) {
        keepUntilOuterCallEnds(std::move(hold));
        return setValue(found);
    }
    return setValue(parsed);
}

bool XObjectReference::isValidStringValue(const std::string& text) const
{
    XObject* parsed = nullptr;
    if (!parseString(text, parsed)) {
        return false;
    }
    std::unique_ptr<XObject> placeholder(parsed);
    return isValidValue(parsed);
}

bool XObjectReference::equalsStringValue(const std::string& text) const
{
    XObject* parsed = nullptr;
    if (!parseString(text, parsed)) {
        return false;
    }
    std::unique_ptr<XObject> placeholder(parsed);
    const Identity now = identity();
    return now.present && isValidValue(parsed) && now.id == placeholder->getIdentification();
}

XObjectReference::Identity XObjectReference::identityOf(const XObject* object)
{
    Identity out;
    if (object == nullptr) {
        return out;
    }
    out.present = true;
    out.name = object->getName().getValue();
    out.id = object->getIdentification();
    out.uri = object->getUri().getPropertyValue().toString();
    out.type = object->getType().identifier();
    return out;
}

XObjectReference::Identity XObjectReference::identity() const
{
    Outer_call outer;
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    return identityOf(read());
}

Poco::Dynamic::Var XObjectReference::toJSON(int expand) const
{
    Outer_call outer;
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    const XObject* value = read();
    if (value == nullptr) {
        return std::string("<undefined>");
    }
    return value->toJSON(expand - 1);
}

Poco::Dynamic::Var XObjectReference::getGenericValue() const
{
    return toJSON(-1);
}

bool XObjectReference::matches(const Poco::RegularExpression& regex) const
{
    return matchesIdentity(regex);
}

bool XObjectReference::matches(const Util::WildcardPattern& pattern) const
{
    return matchesIdentity(pattern);
}

template <typename Pattern>
bool XObjectReference::matchesIdentity(const Pattern& pattern) const
{
    Outer_call outer;
    Poco::Mutex::ScopedLock lock(m_mutexValue);
    const XObject* value = read();
    if (value == nullptr) {
        return false;
    }
    return value->getName().matches(pattern) || value->getId().matches(pattern) || value->getUri().matches(pattern);
}

namespace {

XObjectReference::Identity identityOfValue(const PropertyValue<XObject*>& value)
{
    if (const auto* reference = dynamic_cast<const XObjectReference*>(&value)) {
        return reference->identity();
    }
    XObjectReference::Identity out;
    if (const XObject* object = value.getValue()) {
        out.present = true;
        out.name = object->getName().getValue();
        out.id = object->getIdentification();
    }
    return out;
}

// Name, then id; identities without a value last.
bool identityLess(const XObjectReference::Identity& a, const XObjectReference::Identity& b)
{
    if (!a.present || !b.present) {
        return a.present && !b.present;
    }
    if (a.name != b.name) {
        return a.name.compare(b.name) < 0;
    }
    return a.id < b.id;
}

}  // namespace

// Each side's identity is read under its own mutex alone, so two references
// never hold each other's mutex.
bool XObjectReference::operator<(const PropertyValue<XObject*>& other) const
{
    if (&other == this) {
        return false;
    }
    return identityLess(identity(), identityOfValue(other));
}

bool XObjectReference::operator>(const PropertyValue<XObject*>& other) const
{
    if (&other == this) {
        return false;
    }
    return identityLess(identityOfValue(other), identity());
}

bool XObjectReference::operator==(const PropertyValue<XObject*>& other) const
{
    if (&other == this) {
        return true;
    }
    const Identity mine = identity();
    const Identity theirs = identityOfValue(other);
    return mine.present && theirs.present && mine.id == theirs.id;
}

namespace Base {

bool ReferenceIndexKey::operator<(const ReferenceIndexKey& other) const
{
    return identityLess(identity, other.identity);
}

namespace {

template <typename Pattern>
bool identityMatches(const XObjectReference::Identity& identity, const Pattern& pattern)
{
    if (!identity.present) {
        return false;
    }
    return matchesWhole(pattern, identity.name) || matchesWhole(pattern, identity.id.toString()) ||
           matchesWhole(pattern, identity.uri);
}

}  // namespace

bool ReferenceIndexKey::matches(const Poco::RegularExpression& regex) const
{
    return identityMatches(identity, regex);
}

bool ReferenceIndexKey::matches(const Util::WildcardPattern& pattern) const
{
    return identityMatches(identity, pattern);
}

}  // namespace Base

}  // namespace Data
}  // namespace Wexa
