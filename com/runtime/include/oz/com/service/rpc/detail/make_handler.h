#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "oz/com/service/rpc/deserializer.h"

namespace oz::com::service::rpc::detail {

using Method_handler = std::function<void(Deserializer&)>;

template <typename Signature>
struct signature_traits;

template <typename Result, typename... Args>
struct signature_traits<std::function<Result(Args...)>> {
    // Values as they are read from the wire; a `const std::string&`
    // parameter is read into a std::string.
    using values = std::tuple<std::decay_t<Args>...>;
    static constexpr std::size_t arity = sizeof...(Args);
};

// Lambdas, function pointers and std::function alike; a generic lambda has
// no single signature and does not compile.
template <typename Callable>
using callable_traits = signature_traits<decltype(std::function{std::declval<Callable>()})>;

template <typename Callable>
struct function_has_args : std::bool_constant<(callable_traits<std::decay_t<Callable>>::arity > 0)> {};

template <typename Values>
struct values_reader;

template <typename... Values>
struct values_reader<std::tuple<Values...>> {
    static std::tuple<Values...> read(Deserializer& in)
    {
        // Braced initialisation evaluates its elements left to right, which
        // is the argument order on the wire.
        return std::tuple<Values...>{in.read<Values>()...};
    }
};

// Adapts a typed callable to a raw handler: one value per parameter is read
// in parameter order, then the callable runs. A callable without parameters
// ignores the payload.
template <typename Callable>
Method_handler make_handler(Callable&& callable)
{
    using Function = std::decay_t<Callable>;
    if constexpr (function_has_args<Function>::value) {
        using Values = typename callable_traits<Function>::values;
        return [function = Function(std::forward<Callable>(callable))](Deserializer& in) mutable {
            std::apply(function, values_reader<Values>::read(in));
        };
    } else {
        return [function = Function(std::forward<Callable>(callable))](Deserializer&) mutable { function(); };
    }
}

} // namespace oz::com::service::rpc::detail
