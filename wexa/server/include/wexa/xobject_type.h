#pragma once

// The kind of a node of the published tree, as each object reports it
// (XObjectEndpoint::GetXObjectType, and BaseXObject::GetObjectType as its
// number).

namespace wexa {

enum class XObjectType : int {
    kObject = 0,
    kServer = 1,
    kService = 2,
    kResource = 3,
    kElement = 4,
};

} // namespace wexa
