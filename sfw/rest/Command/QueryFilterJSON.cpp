/*
 * Applies the query of a request to JSON data. For an array the steps are search, sorting, paging,
 * field filter and expansion, and each one works on the list left by the step before. For a single
 * object just the field filter and the expansion apply. The work is done on copies, and the output
 * is cleared and filled at the end, which lets a caller pass the same container as input and
 * output.
 */
#include "sfw/rest/Command/QueryFilterJSON.h"

#include "JsonText.h"
#include "RestLog.h"

#include "sfw/rest/Command/Detail/MergeSort.h"
#include "sfw/util/CompareHelper.h"

#include <algorithm>

namespace Wexa {

Poco::JSON::Object::Ptr copyObject(const Poco::JSON::Object& object)
{
    return sfw_rest::shallowCopy(object);
}

namespace Command {

namespace {

using Util::CompareResult;

bool isSigned(const Poco::Dynamic::Var& value)
{
    return value.isSigned();
}

CompareResult integerCompare(const Poco::Dynamic::Var& p, const Poco::Dynamic::Var& q)
{
    // Mixed signed and unsigned values are compared by value, so no
    // conversion can fail or wrap.
    const bool pSigned = isSigned(p);
    const bool qSigned = isSigned(q);
    if (pSigned && qSigned) {
        return Util::CompareHelper::compare(p.convert<Poco::Int64>(), q.convert<Poco::Int64>());
    }
    // Two unsigned values are compared as such, because those above the Int64 range could not be
    // converted to the signed type.
    if (!pSigned && !qSigned) {
        return Util::CompareHelper::compare(p.convert<Poco::UInt64>(), q.convert<Poco::UInt64>());
    }
    const Poco::Int64 s = pSigned ? p.convert<Poco::Int64>() : q.convert<Poco::Int64>();
    const Poco::UInt64 u = pSigned ? q.convert<Poco::UInt64>() : p.convert<Poco::UInt64>();
    // A negative number is below every unsigned one and must be caught before the cast: -1 would
    // turn into the largest UInt64 and rank above 5. From zero upwards the cast keeps the value.
    CompareResult signedVersusUnsigned =
        s < 0 ? Util::LESS : Util::CompareHelper::compare(static_cast<Poco::UInt64>(s), u);
    if (pSigned) {
        return signedVersusUnsigned;
    }
    // The result so far reads signed against unsigned. If p is the unsigned side it has to be
    // turned round: for p = 5 and q = -1 the LESS found above becomes GREATER.
    if (signedVersusUnsigned == Util::LESS) {
        return Util::GREATER;
    }
    if (signedVersusUnsigned == Util::GREATER) {
        return Util::LESS;
    }
    return signedVersusUnsigned;
}

// Picks the comparison by type: null first, then integers, other numbers, objects by id, arrays,
// and text for the rest. The order of the tests matters, because an integer also passes as
// numeric.
CompareResult varCompare(const Poco::Dynamic::Var& p, const Poco::Dynamic::Var& q, int depth)
{
    // Bounds the recursion into nested arrays. Elements at depth 3 count as equal, so the decision
    // passes to the next element or the next sort field.
    if (depth > 2) {
        return Util::EQUAL;
    }
    // JSON null is a value of its own that goes before every other one.
    if (p.isEmpty() || q.isEmpty()) {
        if (p.isEmpty() && q.isEmpty()) {
            return Util::EQUAL;
        }
        return p.isEmpty() ? Util::LESS : Util::GREATER;
    }
    // Integers do not go through double, which cannot tell 9007199254740993 from 9007199254740992.
    // Booleans can report themselves as integers, so they are excluded here and below and end up
    // compared as text.
    if (p.isInteger() && q.isInteger() && !p.isBoolean() && !q.isBoolean()) {
        return integerCompare(p, q);
    }
    if (p.isNumeric() && q.isNumeric() && !p.isBoolean() && !q.isBoolean()) {
        const double a = p.convert<double>();
        const double b = q.convert<double>();
        if (a < b) {
            return Util::LESS;
        }
        if (a > b) {
            return Util::GREATER;
        }
        return Util::EQUAL;
    }
    if (const auto pObject = sfw_rest::objectOf(p)) {
        const auto qObject = sfw_rest::objectOf(q);
        if (!qObject) {
            return Util::LESS;
        }
        return Util::CompareHelper::compare(sfw_rest::idTextOf(*pObject), sfw_rest::idTextOf(*qObject));
    }
    const auto pArray = sfw_rest::arrayOf(p);
    if (!pArray) {
        return Util::CompareHelper::compare(sfw_rest::textOf(p), sfw_rest::textOf(q));
    }
    const auto qArray = sfw_rest::arrayOf(q);
    if (!qArray) {
        return Util::LESS;
    }
    // The length decides before the content does: [9] goes before [1, 2].
    if (pArray->size() != qArray->size()) {
        return pArray->size() < qArray->size() ? Util::LESS : Util::GREATER;
    }
    for (unsigned i = 0; i < pArray->size(); ++i) {
        const CompareResult result = varCompare(pArray->get(i), qArray->get(i), depth + 1);
        if (result != Util::EQUAL) {
            return result;
        }
    }
    return Util::EQUAL;
}

}  // namespace

// Tells whether a must stand strictly before b. The first field that differs decides, and a full
// tie gives false in both directions, as a sort predicate requires.
bool QueryFilterJSON::precedes(const SortingParameter& order, const Poco::JSON::Object& a, const Poco::JSON::Object& b)
{
    for (const OrderedField& field : order.getFields()) {
        // Descending order swaps the two objects instead of the result, so it also reverses the
        // rule for missing fields below.
        const Poco::JSON::Object& x = field.isOrderDescending() ? b : a;
        const Poco::JSON::Object& y = field.isOrderDescending() ? a : b;
        if (&x == &y) {
            continue;
        }
        const bool xHas = x.has(field.getName());
        const bool yHas = y.has(field.getName());
        // An object without the field goes first in ascending order and last in descending order.
        // If both lack it, the next field decides.
        if (!xHas || !yHas) {
            if (xHas == yHas) {
                continue;
            }
            return !xHas;
        }
        const CompareResult result = varCompare(x.get(field.getName()), y.get(field.getName()), 0);
        if (result == Util::LESS) {
            return true;
        }
        if (result == Util::GREATER) {
            return false;
        }
    }
    return false;
}

// Every criterion must be found, but different criteria may be found in different members. Without
// criteria each object passes, while a null criterion rejects it.
bool QueryFilterJSON::findContainedFreetexts(const Poco::JSON::Object& object, const AnyValueSearchCollection& criteria)
{
    for (const auto& criterion : criteria) {
        if (!criterion) {
            return false;
        }
        const bool found = std::any_of(object.begin(), object.end(),
                                       [&](const auto& member) { return criterion->match(member.second); });
        if (!found) {
            return false;
        }
    }
    return true;
}

// All pairs must hold, whereas the values inside one pair are alternatives: a=1,2 together with
// b=3 needs a to be 1 or 2 and b to be 3. An object lacking a named attribute is rejected before
// any value is compared.
bool QueryFilterJSON::findContainedAttributePairs(const Poco::JSON::Object& object,
                                                  const AttributeValueSearchCollection& criteria)
{
    for (const auto& criterion : criteria) {
        if (!criterion || !object.has(criterion->getAttributeName()) ||
            !criterion->match(object.get(criterion->getAttributeName()))) {
            return false;
        }
    }
    return true;
}

bool QueryFilterJSON::findContainedFields(const Poco::JSON::Object& object,
                                          const RequestBase::RenderCollection* criteria)
{
    if (criteria == nullptr) {
        SFW_REST_LOG(Poco::Message::PRIO_ERROR, "Received invalid pointer for FieldFilter");
        return false;
    }
    for (const auto& entry : *criteria) {
        // The collection mixes several kinds of criteria. The cast gives null for those that are
        // not field filters, and they are passed over.
        const auto fields = entry.cast<FilterParameter>();
        if (!fields) {
            continue;
        }
        const auto& list = fields->getFields();
        // One existing field is enough to satisfy a filter, but each filter in the collection
        // needs its own hit.
        if (std::none_of(list.begin(), list.end(), [&](const FilterField& f) { return object.has(f.getName()); })) {
            return false;
        }
    }
    return true;
}

bool QueryFilterJSON::applyResourceSearch(const Poco::JSON::Object& object,
                                          const AttributeValueSearchCollection& attributes,
                                          const AnyValueSearchCollection& freetexts)
{
    // The named attributes are checked first, so the search through all members runs just for
    // objects that pass.
    return findContainedAttributePairs(object, attributes) && findContainedFreetexts(object, freetexts);
}

// The comparison dereferences the list entries, so none may be null. An invalid order leaves the
// list as it is.
void QueryFilterJSON::applySorting(const SortingParameter& order, JsonObjectArray& list)
{
    if (!order.isValid()) {
        SFW_REST_LOG(Poco::Message::PRIO_ERROR, "Cannot apply invalid sorting query");
        return;
    }
    Detail::mergeSort(list, [&order](const Poco::JSON::Object::Ptr& a, const Poco::JSON::Object::Ptr& b) {
        return precedes(order, *a, *b);
    });
}

// Cuts the list down to one page and describes that page in a new paging object. With invalid
// paging neither the list nor the output pointer is touched.
void QueryFilterJSON::applyPaging(const RequestBase& reqCommand, const Paging& paging, JsonObjectArray& list,
                                  Poco::JSON::Object::Ptr& out_PagingObject)
{
    if (!paging.isValid()) {
        SFW_REST_LOG(Poco::Message::PRIO_ERROR, "Cannot apply invalid paging query");
        return;
    }
    // Taken before the cut, because the paging information reports the size of the full result.
    const int64_t count = static_cast<int64_t>(list.size());
    // Stays 0 if no object has the wanted id, so an unknown id acts like that of the first object.
    int64_t idPosition = 0;
    if (paging.getType() == Paging::TYPE_UUID) {
        for (int64_t i = 0; i < count; ++i) {
            if (sfw_rest::idTextOf(*list[static_cast<size_t>(i)]) == paging.getUUIDOffset()) {
                idPosition = i;
                break;
            }
        }
    }
    const Paging::Window page = paging.window(count, idPosition);
    // A page as long as the list needs no copying. Otherwise, with 25 objects, a start of 10 and a
    // length of 10 keep the indexes 10 to 19.
    if (page.length < count) {
        JsonObjectArray kept(list.begin() + page.start, list.begin() + page.start + page.length);
        list.swap(kept);
    }
    out_PagingObject = new Poco::JSON::Object;
    // Read after the cut, so this is the id of the first object on the page, or empty text for an
    // empty page.
    const std::string firstId = list.empty() ? std::string() : sfw_rest::idTextOf(*list.front());
    Paging::createPagingInfo(reqCommand, paging.getType(), firstId, page.start, paging.getLimit(),
                             static_cast<uint64_t>(count), *out_PagingObject);
}

void QueryFilterJSON::filterJSONArrayByQuery(const Poco::JSON::Array& jsonArray, const RequestBase& reqCommand,
                                             Poco::JSON::Array& out_pJsonArray,
                                             Poco::JSON::Object::Ptr& out_PagingObject) const
{
    // Both collections are fetched once, ahead of the loop, and serve for every element.
    const auto attributes = reqCommand.extractSearchCriteria<AttributeValueSearch>();
    const auto freetexts = reqCommand.extractSearchCriteria<AnyValueSearch>();
    const bool searching = !attributes.empty() || !freetexts.empty();

    JsonObjectArray list;
    list.reserve(jsonArray.size());
    for (const auto& element : jsonArray) {
        const auto object = sfw_rest::objectOf(element);
        // Elements that are not objects are dropped even when nothing is searched.
        if (!object || (searching && !applyResourceSearch(*object, attributes, freetexts))) {
            continue;
        }
        list.push_back(copyObject(*object));
    }
    list.shrink_to_fit();

    const auto sorting = reqCommand.getFirstCriterion<SortingParameter>();
    // Without a requested order the list is sorted by id, so that pages do not depend on the order
    // of the input.
    const SortingParameter order = sorting ? *sorting : SortingParameter::defaultOrder();
    if (order.isValid()) {
        applySorting(order, list);
    }

    const auto paging = reqCommand.getFirstCriterion<Paging>();
    // Default paging is for requests without any paging criterion, and only when the list exceeds
    // the limit. Shorter lists come back whole and leave the paging output unset.
    if (paging) {
        if (paging->isValid()) {
            applyPaging(reqCommand, *paging, list, out_PagingObject);
        }
    } else if (list.size() > Paging::PAGING_LIMIT_DEFAULT) {
        applyPaging(reqCommand, Paging::createDefaultPaging(), list, out_PagingObject);
    }

    // Must follow sorting and paging: both read members, such as the id, that the filter may
    // remove.
    const auto fields = reqCommand.getFirstCriterion<FilterParameter>();
    if (fields && fields->isValid()) {
        for (auto& object : list) {
            fields->applyFilter(*object);
        }
    }

    // A level takes precedence over named properties. Expansion runs last, so it is spent just on
    // the objects of the page and on the fields that were kept.
    Poco::SharedPtr<ExpandParameter> expansion;
    if (reqCommand.hasExpandCriteria()) {
        expansion = Poco::SharedPtr<ExpandParameter>(reqCommand.getFirstCriterion<LevelExpansion>());
    } else if (reqCommand.hasPropertyExpandCriteria()) {
        expansion = Poco::SharedPtr<ExpandParameter>(reqCommand.getFirstCriterion<PropertyExpansion>());
    }
    // Everything of the input that was needed has been read: the output may
    // be the input array.
    out_pJsonArray.clear();
    for (auto& object : list) {
        if (expansion) {
            expansion->apply(*object);
        }
        out_pJsonArray.add(object);
    }
}

// For callers without interest in the paging information. The list is still cut to a page.
void QueryFilterJSON::filterJSONArrayByQuery(const Poco::JSON::Array& jsonArray, const RequestBase& reqCommand,
                                             Poco::JSON::Array& out_pJsonArray) const
{
    Poco::JSON::Object::Ptr discarded;
    filterJSONArrayByQuery(jsonArray, reqCommand, out_pJsonArray, discarded);
}

void QueryFilterJSON::filterJSONObjectByQuery(const Poco::JSON::Object& jsonObject, const RequestBase& reqCommand,
                                              Poco::JSON::Object& out_pJsonObject) const
{
    // Read into a new object first: the output may be the input.
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object;
    const auto fields = reqCommand.getFirstCriterion<FilterParameter>();
    if (fields) {
        fields->applyFilter(jsonObject, *result);
    } else {
        result = copyObject(jsonObject);
    }
    if (reqCommand.hasExpandCriteria()) {
        reqCommand.getFirstCriterion<LevelExpansion>()->apply(*result);
    } else if (reqCommand.hasPropertyExpandCriteria()) {
        reqCommand.getFirstCriterion<PropertyExpansion>()->apply(*result);
    }
    // The caller's object is refilled in place, since it was passed by reference and cannot be
    // exchanged for the new one.
    out_pJsonObject.clear();
    for (const auto& member : *result) {
        out_pJsonObject.set(member.first, member.second);
    }
}

}  // namespace Command
}  // namespace Wexa
