#ifndef WEXA_MAPPING_OPERATIONRESULT_H
#define WEXA_MAPPING_OPERATIONRESULT_H

// The outcome of a write on the mapping path and of every data-handler
// answer.

namespace Wexa {
namespace Mapping {

struct OperationResult {
    enum Enum {
        ErrorOnUpdate = 0,
        ServiceErrorOnUpdate = 1,
        ObjectUpdated = 2,
        ObjectCreated = 3,
        ObjectUnchanged = 4,
        // The mapping code took the change over; the database does not
        // complete it.
        ObjectProcessed = 5
    };
};

}  // namespace Mapping
}  // namespace Wexa

#endif
