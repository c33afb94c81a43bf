#include "ara/rest/ogm/node.h"

namespace ara::rest::ogm {

Node::~Node() = default;

NodeType Node::GetType() const
{
    return kNode;
}

} // namespace ara::rest::ogm
