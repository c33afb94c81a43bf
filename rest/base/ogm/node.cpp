/*
 * A plain node reports the generic kind; value nodes report their own.
 */
#include "ara/rest/ogm/node.h"

namespace ara::rest::ogm {

NodeType Node::GetType() const
{
    return kNode;
}

} // namespace ara::rest::ogm
