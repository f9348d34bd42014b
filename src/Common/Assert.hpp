#pragma once

#include "Common/Exception/Base.hpp"

#include <string>
#include <string_view>
#include <type_traits>

namespace VXR {

namespace Details {
// Out of line from the callers, so a check that holds costs its compare and nothing more.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] inline void AssertFailed(std::string_view message)
{
    std::string text = "ASSERT: ";
    text += message;
    throw Exception::Base(text);
}
} // namespace Details

// A failed internal check: throws VXR::Exception::Base with "ASSERT: " before the message.
inline void Assert(bool condition, const char* message)
{
    if (!condition) [[unlikely]] {
        Details::AssertFailed(message);
    }
}

inline void Assert(bool condition, const std::string& message)
{
    if (!condition) [[unlikely]] {
        Details::AssertFailed(message);
    }
}

// The message is made by the callable, and only when the check fails: hot paths pass the
// pieces of their text instead of concatenating it on every call.
//   VXR::Assert(found, [&] { return "Type: '" + name + "' is not registered!"; });
template <typename TMessage>
    requires std::is_invocable_r_v<std::string, TMessage&>
inline void Assert(bool condition, TMessage&& message)
{
    if (!condition) [[unlikely]] {
        Details::AssertFailed(std::string(message()));
    }
}

} // namespace VXR
