// --json: one JSON object on standard output with the facts the text gives.
#pragma once

#include <cstdio>

#include <nlohmann/json.hpp>

#include "args.h"

namespace qvdtool {

using Json = nlohmann::ordered_json;  // keys in the order they are set

inline OptionSyntax jsonOption() { return {"json", "", "print one JSON object with the same facts instead of text"}; }

// Text that is not UTF-8 (a file name, say) comes out with U+FFFD in its place.
inline void printJson(const Json& j) {
  std::puts(j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

}  // namespace qvdtool
