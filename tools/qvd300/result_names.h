// Names and remedies for the result codes the library can return: its own
// codes, the template engine's (handed on unchanged), the WSQ encoder's and
// those of the identification library qvd300id.
#pragma once

#include <string>

namespace qvdtool {

// "QVD300_E_TIMEOUT", "IENGINE_E_BAD_TEMPLATE", "WSQ_E_OVERFLOW", ...;
// "unknown code" for values nobody defines.
std::string resultName(int code);

// One short sentence on what the user can do about it; empty when there is
// nothing useful to say.
std::string resultAdvice(int code);

// "QVD300_E_TIMEOUT (-1140)"
std::string describeResult(int code);

}  // namespace qvdtool
