#ifndef SFW_REST_COMMAND_DETAIL_MERGESORT_H
#define SFW_REST_COMMAND_DETAIL_MERGESORT_H

// The sort of the query filters: a bottom-up merge sort over positions.
// Every access is bounded by the run limits, so a comparison that is not a
// strict weak order (the framework's value order across kinds is not) only
// gives an odd order, never a read outside the list. Stable.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace Wexa {
namespace Command {
namespace Detail {

// `less(a, b)`: a goes before b. Works on any random-access container.
template <class Container, class Less>
void mergeSort(Container& list, Less less)
{
    using Item = typename Container::value_type;
    const size_t n = list.size();
    std::vector<Item> from(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    std::vector<Item> to(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t left = 0; left < n; left += 2 * width) {
            const size_t middle = std::min(left + width, n);
            const size_t right = std::min(left + 2 * width, n);
            size_t i = left;
            size_t j = middle;
            size_t k = left;
            while (i < middle && j < right) {
                to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
            }
            while (i < middle) {
                to[k++] = from[i++];
            }
            while (j < right) {
                to[k++] = from[j++];
            }
        }
        from.swap(to);
    }
    std::move(from.begin(), from.end(), list.begin());
}

}  // namespace Detail
}  // namespace Command
}  // namespace Wexa

#endif
