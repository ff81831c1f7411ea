// Failures that end a command: one line for standard error and an exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace qvdtool {

inline constexpr int kExitFailure = 1;  // the work could not be done
inline constexpr int kExitUsage = 2;    // the command line is wrong

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, int exitStatus = kExitFailure)
      : std::runtime_error(message), exitStatus_(exitStatus) {}
  int exitStatus() const { return exitStatus_; }

 private:
  int exitStatus_;
};

class UsageError : public ToolError {
 public:
  explicit UsageError(const std::string& message) : ToolError(message, kExitUsage) {}
};

// Throws a ToolError "<what>: NAME (code); <advice>" for a library result.
[[noreturn]] void failWithResult(const std::string& what, int code);

}  // namespace qvdtool
