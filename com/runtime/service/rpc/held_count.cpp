#include "held_count.h"

#include <algorithm>
#include <utility>

namespace oz::com::service::rpc {

void Held_count::set_mark(std::function<void(bool)> mark)
{
    m_mark = std::move(mark);
    if (held() != 0) {
        this->mark();
    }
}

void Held_count::hold(std::size_t count)
{
    if (count != 0 && m_held.fetch_add(count) == 0) {
        mark();
    }
}

void Held_count::let_go(std::size_t count)
{
    std::size_t held = m_held.load();
    std::size_t left = 0;
    do {
        left = held - std::min(count, held);
    } while (!m_held.compare_exchange_weak(held, left));
    if (held != 0 && left == 0) {
        mark();
    }
}

void Held_count::mark() const
{
    if (!m_mark) {
        return;
    }
    // The first hold and the last let_go may come on two threads at once,
    // each marking what it saw: whoever marks looks again afterwards, so the
    // mark that stays is the count's after its last change.
    for (;;) {
        const bool in_use = held() != 0;
        m_mark(in_use);
        if ((held() != 0) == in_use) {
            return;
        }
    }
}

} // namespace oz::com::service::rpc
