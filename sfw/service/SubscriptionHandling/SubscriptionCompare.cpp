// The change tests of a subscription: whether a new notification need not
// be sent because the client already has what it shows.

#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"

#include <Poco/Dynamic/Var.h>

namespace Wexa {
namespace Service {

namespace {

const char* const identifyingMembers[] = {"id", "uri", "name"};

bool isIdentifyingMember(const std::string& name)
{
    for (const char* member : identifyingMembers) {
        if (name == member) {
            return true;
        }
    }
    return false;
}

bool notificationsSharePaging(const SubscriptionObject::NotificationPtr& a, const SubscriptionObject::NotificationPtr& b)
{
    // Separately loaded notifications never share a paging object: a
    // notification with paging always counts as changed.
    return a->getPaging().get() == b->getPaging().get();
}

}  // namespace

bool SubscriptionObject::isEqualData(const NotificationPtr& dataA, const NotificationPtr& dataB)
{
    if (dataA.isNull() || dataB.isNull()) {
        return false;
    }
    if (!notificationsSharePaging(dataA, dataB)) {
        return false;
    }
    const Poco::JSON::Object::Ptr objectA = dataA->getDataAsJsonObject();
    if (objectA) {
        return firstLevelCompare(objectA, dataB->getDataAsJsonObject(), 0);
    }
    return firstLevelCompare(dataA->getDataAsJsonArray(), dataB->getDataAsJsonArray(), 0);
}

bool SubscriptionObject::isEqualDataList(const NotificationPtr& dataA, const NotificationPtr& dataB)
{
    if (dataA.isNull()) {
        return dataB.isNull();
    }
    if (dataB.isNull()) {
        return false;
    }
    if (!notificationsSharePaging(dataA, dataB)) {
        return false;
    }
    const Poco::JSON::Array::Ptr listA = dataA->getDataAsJsonArray();
    const Poco::JSON::Array::Ptr listB = dataB->getDataAsJsonArray();
    if (listA.isNull() || listB.isNull() || listA->size() != listB->size()) {
        return false;
    }
    for (unsigned i = 0; i < listA->size(); ++i) {
        const auto entryA = listA->get(i).extract<Poco::JSON::Object::Ptr>();
        const auto entryB = listB->get(i).extract<Poco::JSON::Object::Ptr>();
        const bool idA = entryA && entryA->has(PROPERTY_KEY_UUID);
        const bool idB = entryB && entryB->has(PROPERTY_KEY_UUID);
        if (idA != idB || entryA.isNull() != entryB.isNull()) {
            return false;
        }
        if (idA && entryA->get(PROPERTY_KEY_UUID).convert<std::string>() !=
                       entryB->get(PROPERTY_KEY_UUID).convert<std::string>()) {
            return false;
        }
    }
    return true;
}

bool SubscriptionObject::firstLevelCompare(const Poco::JSON::Object::Ptr& a, const Poco::JSON::Object::Ptr& b,
                                           uint8_t level)
{
    if (a.isNull() || b.isNull()) {
        return a.isNull() && b.isNull();
    }
    if (level > 0) {
        for (const auto& member : *a) {
            if (isIdentifyingMember(member.first) && !(member.second == b->get(member.first))) {
                return false;
            }
        }
        return true;
    }
    if (a->size() != b->size()) {
        return false;
    }
    auto itB = b->begin();
    for (auto itA = a->begin(); itA != a->end(); ++itA, ++itB) {
        if (itA->first != itB->first) {
            return false;
        }
        const Poco::Dynamic::Var& valueA = itA->second;
        const Poco::Dynamic::Var& valueB = itB->second;
        if (valueA.type() == typeid(Poco::JSON::Array::Ptr)) {
            if (!firstLevelCompare(valueA.extract<Poco::JSON::Array::Ptr>(),
                                   valueB.extract<Poco::JSON::Array::Ptr>(), 1)) {
                return false;
            }
        } else if (valueA.type() == typeid(Poco::JSON::Object::Ptr)) {
            if (!firstLevelCompare(valueA.extract<Poco::JSON::Object::Ptr>(),
                                   valueB.extract<Poco::JSON::Object::Ptr>(), 1)) {
                return false;
            }
        } else if (valueA.type() == typeid(Poco::JSON::Object)) {
            const Poco::JSON::Object::Ptr objA(new Poco::JSON::Object(valueA.extract<Poco::JSON::Object>()));
            const Poco::JSON::Object::Ptr objB(new Poco::JSON::Object(valueB.extract<Poco::JSON::Object>()));
            if (!firstLevelCompare(objA, objB, 1)) {
                return false;
            }
        } else if (!(valueA == valueB)) {
            return false;
        }
    }
    return true;
}

bool SubscriptionObject::firstLevelCompare(const Poco::JSON::Array::Ptr& a, const Poco::JSON::Array::Ptr& b,
                                           uint8_t level)
{
    if (a.isNull() || b.isNull()) {
        return a.isNull() && b.isNull();
    }
    if (a->size() != b->size()) {
        return false;
    }
    for (unsigned i = 0; i < a->size(); ++i) {
        const Poco::Dynamic::Var valueA = a->get(i);
        const Poco::Dynamic::Var valueB = b->get(i);
        if (valueA.type() == typeid(Poco::JSON::Object::Ptr)) {
            if (!firstLevelCompare(valueA.extract<Poco::JSON::Object::Ptr>(),
                                   valueB.extract<Poco::JSON::Object::Ptr>(), level)) {
                return false;
            }
        } else if (valueA.type() == typeid(Poco::JSON::Array::Ptr)) {
            if (!firstLevelCompare(valueA.extract<Poco::JSON::Array::Ptr>(),
                                   valueB.extract<Poco::JSON::Array::Ptr>(), static_cast<uint8_t>(level + 1))) {
                return false;
            }
        } else if (!(valueA == valueB)) {
            return false;
        }
    }
    return true;
}

}  // namespace Service
}  // namespace Wexa
