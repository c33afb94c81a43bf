#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace nx::com {

class bad_optional_access : public std::exception {
public:
    const char* what() const noexcept override;
};

// Optional value laid out as an engaged flag followed by the value's storage.
template <typename T>
class optional {
    static_assert(!std::is_reference_v<T> && !std::is_array_v<T>, "optional holds object types only");

public:
    using value_type = T;

    optional() noexcept {}
    optional(std::nullopt_t) noexcept {}
    ~optional() { reset(); }

    template <typename U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, optional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) explicit(!std::is_convertible_v<U&&, T>)
        optional(U&& value)
    {
        emplace(std::forward<U>(value));
    }

    optional(const optional& other)
    {
        if (other.engaged_) {
            emplace(other.storage_.value);
        }
    }

    optional(optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (other.engaged_) {
            emplace(std::move(other.storage_.value));
        }
    }

    optional& operator=(const optional& other)
    {
        if (this == &other) {
            return *this;
        }
        if (!other.engaged_) {
            reset();
        } else if (engaged_) {
            storage_.value = other.storage_.value;
        } else {
            emplace(other.storage_.value);
        }
        return *this;
    }

    optional&
    operator=(optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_assignable_v<T>)
    {
        if (this == &other) {
            return *this;
        }
        if (!other.engaged_) {
            reset();
        } else if (engaged_) {
            storage_.value = std::move(other.storage_.value);
        } else {
            emplace(std::move(other.storage_.value));
        }
        return *this;
    }

    optional& operator=(std::nullopt_t) noexcept
    {
        reset();
        return *this;
    }

    template <typename U = T>
    requires(std::is_constructible_v<T, U&&>&& std::is_assignable_v<T&, U&&> &&
             !std::is_same_v<std::remove_cvref_t<U>, optional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) optional&
    operator=(U&& value)
    {
        if (engaged_) {
            storage_.value = std::forward<U>(value);
        } else {
            emplace(std::forward<U>(value));
        }
        return *this;
    }

    template <typename... Args>
    T& emplace(Args&&... args)
    {
        reset();
        std::construct_at(std::addressof(storage_.value), std::forward<Args>(args)...);
        engaged_ = true;
        return storage_.value;
    }

    void reset() noexcept
    {
        if (engaged_) {
            engaged_ = false;
            std::destroy_at(std::addressof(storage_.value));
        }
    }

    bool has_value() const noexcept { return engaged_; }
    explicit operator bool() const noexcept { return engaged_; }

    T& value() &
    {
        check();
        return storage_.value;
    }
    const T& value() const&
    {
        check();
        return storage_.value;
    }
    T&& value() &&
    {
        check();
        return std::move(storage_.value);
    }

    template <typename U>
    T value_or(U&& fallback) const&
    {
        return engaged_ ? storage_.value : static_cast<T>(std::forward<U>(fallback));
    }

    // Unchecked access, as with std::optional.
    T& operator*() & noexcept { return storage_.value; }
    const T& operator*() const& noexcept { return storage_.value; }
    T* operator->() noexcept { return std::addressof(storage_.value); }
    const T* operator->() const noexcept { return std::addressof(storage_.value); }

    friend bool operator==(const optional& a, const optional& b) requires requires(const T& x) { x == x; }
    {
        if (a.engaged_ != b.engaged_) {
            return false;
        }
        return !a.engaged_ || a.storage_.value == b.storage_.value;
    }

private:
    void check() const
    {
        if (!engaged_) {
            throw bad_optional_access{};
        }
    }

    union Storage {
        Storage() noexcept {}
        ~Storage() {}
        T value;
    };

    bool engaged_{false};
    Storage storage_;
};

} // namespace nx::com
