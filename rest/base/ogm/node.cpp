#include "ara/rest/ogm/node.h"

namespace ara::rest::ogm {

Node::Node() : m_allocator(GetDefaultAllocator()) {}

Node::Node(Allocator* allocator) : m_allocator(allocator) {}

Node::~Node() = default;

NodeType Node::GetType() const
{
    return kNode;
}

} // namespace ara::rest::ogm
