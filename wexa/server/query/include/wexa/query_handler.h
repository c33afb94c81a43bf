#pragma once

// The list query of one request over the children of a container: each
// child is copied once into its object form (ToOGM), and every step after
// that works on those copies, so the children themselves never change.
//
// The container's GetChildren copies the list of children (shared pointers)
// under the container's lock, which is released before any child is
// converted. A child whose object form is empty is left out.

#include <utility>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/uri.h"
#include "wexa/base_query_handler.h"

namespace wexa {

template <typename T>
class Container;

template <typename T, typename ContainerT = Container<T>>
class QueryHandler : public BaseQueryHandler {
public:
    QueryHandler(ara::rest::Uri uri, const ContainerT* container)
        : BaseQueryHandler(std::move(uri)), m_container(container)
    {
    }

    // An empty pointer for a null container, else the page in its final
    // order (possibly empty); the run state tells the caller the rest.
    ara::rest::Pointer<ara::rest::ogm::Array> Process()
    {
        ResetRunState();
        if (m_container == nullptr) {
            return {};
        }
        ObjectList list;
        for (const auto& child : m_container->GetChildren()) {
            if (!child) {
                continue;
            }
            if (auto object = child->ToOGM()) {
                list.push_back(std::move(object));
            }
        }
        RunSteps(list);
        return ToArray(list);
    }

private:
    const ContainerT* m_container;
};

} // namespace wexa
