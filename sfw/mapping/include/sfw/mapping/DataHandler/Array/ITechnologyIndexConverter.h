#ifndef SFW_MAPPING_DATAHANDLER_ARRAY_ITECHNOLOGYINDEXCONVERTER_H
#define SFW_MAPPING_DATAHANDLER_ARRAY_ITECHNOLOGYINDEXCONVERTER_H

// Per mapped array: the translation between the generic item index and one
// technology's own index (a service item index, a ZRB position or list
// index, a context index). The generated mapping code supplies them.

#include "sfw/mapping/DataHandler/ArrayTypes.h"

#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Mapping {
namespace DataHandler {
namespace Array {

template <typename T>
class ITechnologyIndexConverter {
public:
    typedef Poco::SharedPtr<ITechnologyIndexConverter<T>> Ptr;

    virtual ~ITechnologyIndexConverter() = default;
    // Whether the generic index is known; then its technology index.
    virtual bool getTechIndex(ArrayIndexType_t genericIndex, T& techIndex) = 0;
    virtual bool getGenericIndex(T techIndex, ArrayIndexType_t& genericIndex) = 0;
};

// A second per-array object that handlers and lists hand out; its
// operations are the generated code's.
template <typename T>
class ITechnologyIndexAccessor {
public:
    typedef Poco::SharedPtr<ITechnologyIndexAccessor<T>> Ptr;

    virtual ~ITechnologyIndexAccessor() = default;
};

} // namespace Array
} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
