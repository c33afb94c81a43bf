#pragma once

// The object graph: the in-memory form of every request and reply body and
// every event payload. A tree of nodes held through owning pointers: an
// object owns its fields, a field its value, an array its values. Every node
// knows its parent (null for a root or a node taken out of its container)
// and the allocator that was the default when it was made.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ara/rest/allocator.h"

namespace ara::rest::ogm {

// The kind codes on which every type switch over nodes rests.
enum NodeType : int {
    kNode = 0,
    kField = 1,
    kObject = 2,
    kArray = 3,
    kInt = 4,
    kReal = 5,
    kString = 6,
    kBool = 7,
};

namespace impl {

// The length of a C text a node is made of, taken inline (a literal's is
// known at compile time); a null text is refused as std::string refuses it.
inline std::size_t TextLength(const char* text)
{
    if (text == nullptr) {
        throw std::logic_error("basic_string: construction from null is not valid");
    }
    return std::char_traits<char>::length(text);
}

} // namespace impl

class Node {
public:
    // Inline: a reply's graph makes a handful of nodes per request.
    Node() : m_allocator(GetDefaultAllocator()) {}
    explicit Node(Allocator* allocator) : m_allocator(allocator) {}
    // Inline, as every node's destructor ends here.
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    virtual NodeType GetType() const;
    virtual std::uint64_t GetHash() const = 0;

    // The parent link has no lock of its own: it is written while the node
    // is made or moved between containers (under the container's lock) and
    // read without one.
    bool HasParent() const { return m_parent != nullptr; }
    Node* GetParent() { return m_parent; }
    const Node* GetParent() const { return m_parent; }
    void SetParent(Node* parent) { m_parent = parent; }

    Allocator* GetAllocator() { return m_allocator; }
    const Allocator* GetAllocator() const { return m_allocator; }

private:
    Node* m_parent = nullptr;
    Allocator* m_allocator;
};

// Everything a field or an array can hold.
class Value : public Node {
public:
    using Node::Node;
};

} // namespace ara::rest::ogm
