#pragma once

#include <memory>
#include <utility>

namespace oz::com::service::net {

// Move-only holder of one shared reference. Releasing it releases the
// reference and nothing else: it neither closes nor stops what it holds.
template <typename T>
class Raii_wrapper {
public:
    Raii_wrapper() noexcept = default;
    explicit Raii_wrapper(std::shared_ptr<T> object) noexcept : m_object(std::move(object)) {}

    Raii_wrapper(Raii_wrapper&&) noexcept = default;
    Raii_wrapper& operator=(Raii_wrapper&&) noexcept = default;
    Raii_wrapper(const Raii_wrapper&) = delete;
    Raii_wrapper& operator=(const Raii_wrapper&) = delete;

    explicit operator bool() const noexcept { return static_cast<bool>(m_object); }
    T* operator->() const noexcept { return m_object.get(); }
    T& operator*() const noexcept { return *m_object; }
    T* get() const noexcept { return m_object.get(); }
    const std::shared_ptr<T>& shared() const noexcept { return m_object; }
    void reset() noexcept { m_object.reset(); }

private:
    std::shared_ptr<T> m_object;
};

} // namespace oz::com::service::net
