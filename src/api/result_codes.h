// The library's result codes, for internal use (the public header defines the
// same values for callers).
#pragma once

#include "qvd300.h"

namespace qvd {

// True when any of the caller's pointers is null. Every exported function
// tests the pointers it would read or write first, before any other work.
template <typename... P>
constexpr bool anyNull(const P*... pointers) {
  return ((pointers == nullptr) || ...);
}

}  // namespace qvd
