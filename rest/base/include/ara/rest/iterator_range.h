#pragma once

// Two iterators of one sequence, the first element and one past the last,
// passed and returned by value. A range over std::move_iterator hands its
// elements over: whoever takes them leaves empty owning pointers behind.

#include <iterator>

namespace ara::rest {

template <typename Iterator>
class IteratorRange {
public:
    using iterator = Iterator;

    IteratorRange(Iterator first, Iterator last) : m_begin(first), m_end(last) {}

    Iterator begin() const { return m_begin; }
    Iterator end() const { return m_end; }
    bool empty() const { return m_begin == m_end; }
    auto size() const { return std::distance(m_begin, m_end); }

private:
    Iterator m_begin;
    Iterator m_end;
};

} // namespace ara::rest
