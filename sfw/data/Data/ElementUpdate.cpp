/*
 * Changes an element's properties on request or fills them from JSON, and answers with an
 * OperationResult. Single keys go through setProperty and removeProperty; updateByJSON checks all
 * members first, then writes the differing ones through setProperty and raises one DataChanged for
 * them together. initElementFromJSON sets values as the owner, without asking isPostAllowed, and
 * rebuilds the URI at the end. The writes happen under the element's write lock, which is
 * recursive, so these methods can call one another while holding it. Bad input is answered with a
 * result, while a contradiction in the element's own registration throws.
 */
#include "sfw/data/Data/Element.h"

#include "DataLog.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

#include <vector>

namespace Wexa {
namespace Data {

using namespace Base;

namespace {

OperationResult result(OperationResult::Value value)
{
    return OperationResult(value, "");
}

// Per-property notifications stay off for a scope, and on again on every
// way out. A flag of the element's own, not the event's enabled flag: a
// delivery of an earlier change that runs on the queue meanwhile must not be
// dropped.
class QuietScope {
public:
    // Scopes must not nest: the destructor sets false instead of the former value, so an inner
    // scope would switch notifications on for the rest of the outer one. The flag is a plain bool,
    // so a scope needs the element's write lock around it.
    explicit QuietScope(bool& quiet) : m_quiet(quiet) { m_quiet = true; }
    ~QuietScope() { m_quiet = false; }

private:
    bool& m_quiet;
};

}  // namespace

bool Element::setOwnPropertyValueFromString(const std::string& text, OptionalPropertyBase& optional)
{
    // A named local, so that it lasts until the value is set; a temporary would end before the
    // next line.
    OwnChange change(*this, optional.key);
    return optional.setValueFromString(text);
}

// What a request asks of an element is refused with its result, which the
// client is answered: the refusals are debug lines, as a client sends as
// many as it likes.
OperationResult Element::setProperty(const PropertyKey& key, const std::string& value)
{
    // Asked before anything else, so a key refused here gives FORBIDDEN whether the element knows
    // it or not.
    if (!isPostAllowed(key)) {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, "Element::setProperty: no write access for property " + key);
        return result(OperationResult::FORBIDDEN);
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    const std::string& identifier = getType().identifier();
    // A key is in one of three states: unknown, present with a property, or known without one. The
    // last is left for optional properties that have no value yet.
    if (!knowsProperty(key)) {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, identifier + "::setProperty: request with unknown property " + key);
        return result(OperationResult::UNKNOWN_PROPERTY);
    }
    if (hasProperty(key)) {
        return result(getProperty(key)->setValueFromString(value) ? OperationResult::OK
                                                                  : OperationResult::INVALID_VALUE);
    }
    OptionalPropertyBase* optional = optionalProperty(key);
    // A known key without a property must be an optional one that is still null. Anything else
    // means that the base's registry and m_optionalProperties disagree, which no request can cause
    // by its value, so it throws.
    if (optional == nullptr || !optional->isNull()) {
        throw Poco::BugcheckException(identifier + "::setProperty: optional property " + key +
                                      " was not properly registered!");
    }
    return result(optional->setValueFromString(value) ? OperationResult::OK : OperationResult::INVALID_VALUE);
}

OperationResult Element::removeProperty(const PropertyKey& key)
{
    if (!isPostAllowed(key)) {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, "Element::removeProperty: no write access for property " + key);
        return result(OperationResult::FORBIDDEN);
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    const std::string& identifier = getType().identifier();
    // Optional properties come first because they may be cleared at any time: clearing one that
    // has no value also answers OK, so a repeated removal succeeds. The others depend on what
    // their own clear() returns.
    if (OptionalPropertyBase* optional = optionalProperty(key)) {
        optional->clear();
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE, identifier + "::removeProperty: deleted property " + key);
        return result(OperationResult::OK);
    }
    if (!knowsProperty(key)) {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, identifier + "::removeProperty: request for unknown property " + key);
        return result(OperationResult::UNKNOWN_PROPERTY);
    }
    // Reached for a key that is known but has neither an optional entry nor a property.
    if (!hasProperty(key)) {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                     identifier + "::removeProperty: tried to delete non-existing property " + key);
        return result(OperationResult::NOT_FOUND);
    }
    if (!getProperty(key)->clear()) {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                     identifier + "::removeProperty: action is not available for property " + key);
        return result(OperationResult::PROCESSING_ERROR);
    }
    SFW_DATA_LOG(Poco::Message::PRIO_TRACE, identifier + "::removeProperty: deleted property " + key);
    return result(OperationResult::OK);
}

// Works in two passes under one lock: the first checks the members and collects the changes, the
// second writes them. A member refused in the first pass therefore leaves the element untouched,
// even if valid ones came before it. Holding the lock across both keeps the checks true for the
// writes.
OperationResult Element::updateByJSON(const Poco::JSON::Object::Ptr& json)
{
    const std::string& identifier = getType().identifier();
    if (json.isNull()) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, identifier + "::updateByJSON: JSON object is null pointer");
        return result(OperationResult::PROCESSING_ERROR);
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    // Holds just the values that differ. With "a" at 1 and "b" at 2, the input a=1, b=3 leaves b=3
    // here, and the notice names "b" alone. The map is sorted, so values are written in key order.
    std::map<std::string, std::string> changes;
    for (auto member = json->begin(); member != json->end(); ++member) {
        const std::string& name = member->first;
        if (!knowsProperty(name)) {
            SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                         identifier + "::updateByJSON: property " + name + " is not known for " + identifier);
            return result(OperationResult::NOT_FOUND);
        }
        // An unchanged value is no excuse: a key that may not be posted is refused before its
        // value is compared.
        if (!isPostAllowed(name)) {
            SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                         identifier + "::updateByJSON: update of property " + name + " is not allowed");
            return result(OperationResult::FORBIDDEN);
        }
        const std::string text = member->second.convert<std::string>();
        if (hasProperty(name)) {
            const PropertyValueBase& current = getProperty(name)->getPropertyValueBase();
            if (current.equalsStringValue(text)) {
                SFW_DATA_LOG(Poco::Message::PRIO_TRACE,
                             identifier + "::updateByJSON: value of property " + name + " does not change");
                continue;
            }
            if (!current.isValidStringValue(text)) {
                SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                             identifier + "::updateByJSON: property " + name + " has an invalid value");
                return result(OperationResult::INVALID_VALUE);
            }
            changes.emplace(name, text);
            continue;
        }
        OptionalPropertyBase* optional = optionalProperty(name);
        // An optional property without a value has no current value to compare with, so it checks
        // the text itself, and any valid text counts as a change.
        if (optional != nullptr && optional->isNull()) {
            if (!optional->isValidValue(text)) {
                SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                             identifier + "::updateByJSON: property " + name + " has an invalid value");
                return result(OperationResult::INVALID_VALUE);
            }
            changes.emplace(name, text);
            continue;
        }
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, identifier + "::updateByJSON: property " + name + " is unknown");
        return OperationResult(OperationResult::UNKNOWN_PROPERTY, "property " + name + " is unknown");
    }
    // Nothing differs, so there is neither a write nor a notice, and NO_UPDATE tells the caller
    // so.
    if (changes.empty()) {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, identifier + "::updateByJSON: element is identical. No change required.");
        return result(OperationResult::NO_UPDATE);
    }
    // Starts without keys; the loop adds each one after its write has succeeded.
    DataChangedEventPayload payload(*this, "");
    {
        // While this lives, onPropertyUpdate returns before raising DataChanged, so the keys are
        // not told one by one as well. OptionalPropertySet still goes out for first values. An
        // exception from the loop resets the flag too.
        QuietScope quiet(m_quiet);
        for (const auto& change : changes) {
            // Access, key and value passed the first pass under the same lock, so a failure here
            // is a contradiction in the program and not a client's mistake.
            if (!setProperty(change.first, change.second).isSuccess()) {
                throw Poco::BugcheckException("Failed to post property " + change.first + " for element " +
                                              identifier + " besides successful type-check!");
            }
            payload.addSourcePropertyKeys(change.first);
        }
    }
    // Called directly, past the m_quiet check in onPropertyUpdate. Listeners get a single notice
    // with all the written keys.
    raiseDataChanged(payload);
    return result(OperationResult::OK);
}

OperationResult Element::initElementFromJSON(const Poco::JSON::Object::Ptr& json)
{
    static const std::string failed = "Failed to initialise element from JSON: ";
    try {
        if (json.isNull()) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, failed + " JSON object is null pointer");
            return result(OperationResult::PROCESSING_ERROR);
        }
        const std::string& identifier = getType().identifier();
        // The names are checked ahead of the first write, so an unknown key leaves the element as
        // it was.
        for (auto member = json->begin(); member != json->end(); ++member) {
            if (!knowsProperty(member->first)) {
                SFW_DATA_LOG(Poco::Message::PRIO_DEBUG,
                             failed + " JSON object for " + identifier + " has unknown property " + member->first);
                return result(OperationResult::UNKNOWN_PROPERTY);
            }
        }
        RecursiveRWLockPtr lock = lockPtr();
        Util::ScopedRecursiveWriteLock guard(lock);
        std::vector<std::string> keys;
        for (auto member = json->begin(); member != json->end(); ++member) {
            keys.push_back(member->first);
        }
        for (const std::string& key : keys) {
            // A JSON null means no value given: the property keeps what it has, and an optional
            // one stays unset.
            if (json->isNull(key)) {
                continue;
            }
            const std::string text = json->get(key).convert<std::string>();
            if (hasProperty(key)) {
                // XObject's version sets a property that is present; the unqualified call further
                // down is Element's own, for an optional property without a value.
                if (!XObject::setOwnPropertyValueFromString(text, *getProperty(key))) {
                    SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, failed + key + " property has invalid value");
                    return result(OperationResult::INVALID_VALUE);
                }
                continue;
            }
            OptionalPropertyBase* optional = optionalProperty(key);
            if (optional == nullptr) {
                throw Poco::AssertionViolationException("Undefined property is not found in list of optional properties!");
            }
            if (!setOwnPropertyValueFromString(text, *optional)) {
                SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, failed + key + ": could not be initalised");
                return result(OperationResult::INVALID_VALUE);
            }
        }
        // Has to come after the loop, since the JSON may have brought a new id. It also replaces a
        // URI taken from the JSON with the one under this element's resource.
        if (!adjustElementUri()) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Failed to adjust Element uri!");
            return result(OperationResult::PROCESSING_ERROR);
        }
        return result(OperationResult::OK);
    } catch (const std::exception& e) {
        // Logged here and passed on: wrong values return a result above, while failed conversions
        // and contradictions reach the caller as exceptions.
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, failed + e.what());
        throw;
    }
}

}  // namespace Data
}  // namespace Wexa
