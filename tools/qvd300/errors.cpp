/*
 * Turns a library result code into a thrown ToolError, with advice where resultAdvice has some.
 */
#include "errors.h"

#include "result_names.h"

namespace qvdtool {

void failWithResult(const std::string& what, int code) {
  std::string advice = resultAdvice(code);
  throw ToolError(what + ": " + describeResult(code) + (advice.empty() ? "" : "; " + advice));
}

}  // namespace qvdtool
