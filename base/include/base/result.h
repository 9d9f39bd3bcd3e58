/*
 * Carries either a value or an error text as a function's return value, so failures travel without
 * exceptions of their own. A function returns a plain value or an Error, and either converts into
 * a Result. The caller tests is_error() first and then reads the matching side. TRY shortens that:
 * it returns the error from the enclosing function, or yields the released value as the value of
 * its expression.
 */
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorlane {

// A failure is one message text; there are no error codes.
struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text)
        : message(std::move(text))
    {
    }
};

template<typename T>
class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }
    // Lets a function return something T can be built from, such as a string literal for
    // Result<std::string>. T and Error themselves are excluded so that they reach the two
    // constructors above.
    template<typename U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Error>)
    Result(U&& value)
        : m_storage(std::in_place_index<0>, T(std::forward<U>(value)))
    {
    }

    bool is_error() const { return m_storage.index() == 1; }
    bool has_value() const { return m_storage.index() == 0; }

    T& value() { return std::get<0>(m_storage); }
    const T& value() const { return std::get<0>(m_storage); }
    const Error& error() const { return std::get<1>(m_storage); }

    // Moves the value out but leaves the variant on its value side, so has_value() stays true
    // afterwards.
    T release_value() { return std::move(std::get<0>(m_storage)); }
    Error release_error() { return std::move(std::get<1>(m_storage)); }

private:
    std::variant<T, Error> m_storage;
};

template<>
class [[nodiscard]] Result<void> {
public:
    using ValueType = void;

    // A default-constructed Result<void> holds no error and so means success; this is what `return
    // {};` produces.
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool is_error() const { return m_error.has_value(); }
    bool has_value() const { return !m_error.has_value(); }
    const Error& error() const { return *m_error; }
    Error release_error() { return std::move(*m_error); }
    void release_value() { }

private:
    std::optional<Error> m_error;
};

inline Error make_error(std::string text) { return Error(std::move(text)); }

}

// Unwraps a Result or returns its error from the enclosing function.
#define TRY(expression)                                  \
    ({                                                   \
        auto _try_result = (expression);                 \
        if (_try_result.is_error())                      \
            return _try_result.release_error();          \
        _try_result.release_value();                     \
    })
