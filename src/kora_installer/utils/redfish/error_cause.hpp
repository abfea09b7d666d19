// An error raised because of an underlying failure keeps that failure as its cause: the new error is
// thrown with the cause nested (std::nested_exception), so a caller catches it by its own kind and can
// still reach the cause with std::rethrow_if_nested.
#pragma once

#include <exception>
#include <utility>

namespace kora_installer::utils::redfish {

// Throws `error` with the exception being handled as its cause; call it inside a catch block.
template <typename Error>
[[noreturn]] void throw_caused(Error error) {
    std::throw_with_nested(std::move(error));
}

// Throws `error` with `cause` as its cause.
template <typename Error, typename Cause>
[[noreturn]] void throw_caused_by(Error error, Cause cause) {
    try {
        throw std::move(cause);
    } catch (...) {
        std::throw_with_nested(std::move(error));
    }
}

}  // namespace kora_installer::utils::redfish
