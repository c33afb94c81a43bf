#ifndef SFW_QUERY_COMMAND_SORTINGFILTER_H
#define SFW_QUERY_COMMAND_SORTINGFILTER_H

// The order of a sorted query result. Elements are compared field by field
// of the request's "$sortby": an element that lacks a field's property goes
// after those that have it (ascending) or before them (descending); values
// compare by their type's own order. A value is read only under its
// element's read lock (a live comparison holds both elements' read locks,
// taken in address order), so a value that another thread changes is never
// read half-written; the sort itself is a bounded merge sort, so an order
// that changes while it runs gives an odd order and never a read outside
// the list. Null entries go last.

#include "sfw/data/Data/AbstractResource.h"
#include "sfw/data/Data/Element.h"
#include "sfw/rest/Command/Detail/MergeSort.h"
#include "sfw/rest/Command/Query/SortingParameter.h"
#include "sfw/util/AbstractQuery.h"

#include <string>

namespace Wexa {
namespace Command {

class ElementPredicateLessThan {
public:
    explicit ElementPredicateLessThan(const SortingParameter& criteria) : m_criteria(criteria) {}

    // Throws std::runtime_error "Invalid property value conversion" when
    // two values of one field have different types.
    bool operator()(const Data::Element::Ptr& a, const Data::Element::Ptr& b) const;

private:
    const SortingParameter& m_criteria;
};

// The first field of `criteria` whose values in `elements` are not all of
// one value type (their comparison would throw), or empty when every field
// can be sorted.
std::string findUnsortableField(const Data::ElementQueryResult& elements, const SortingParameter& criteria);

template <class Container, class Predicate>
class SortingFilter : public Util::AbstractFilter<Container> {
public:
    explicit SortingFilter(const SortingParameter& criteria) : m_criteria(criteria) {}
    ~SortingFilter() override = default;

    // A sorted copy; the input is not changed. Lets the predicate's
    // exceptions through.
    Container operator()(const Container& input) const override
    {
        Container sorted(input);
        Detail::mergeSort(sorted, Predicate(m_criteria));
        return sorted;
    }

protected:
    SortingParameter m_criteria;
};

// The element sort copies each element's sort values once, under its read
// lock, where the value's type orders like its plain value (text, 64-bit
// numbers, flags, ids, URI paths), and compares the copies; other values
// are compared as ElementPredicateLessThan does. Same order, same throws.
template <>
Data::ElementQueryResult SortingFilter<Data::ElementQueryResult, ElementPredicateLessThan>::operator()(
    const Data::ElementQueryResult& input) const;

using ElementSortingFilter = SortingFilter<Data::ElementQueryResult, ElementPredicateLessThan>;

}  // namespace Command
}  // namespace Wexa

#endif
