// Errors as the API reports them: an HTTP status and a JSON body that names
// the library's result code and what to do about it, in the tool's words.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace qvdserve {

class ApiError : public std::runtime_error {
 public:
  ApiError(int httpStatus, const std::string& message, std::optional<int> resultCode = std::nullopt)
      : std::runtime_error(message), status(httpStatus), code(resultCode) {}
  int status;
  std::optional<int> code;  // a result code of the library, the engine or the gallery
};

[[noreturn]] inline void badRequest(const std::string& message) { throw ApiError(400, message); }

// The HTTP status that fits a result code.
int statusForResult(int code);

// {"error": {"status": 503, "message": ..., "name": "QVD300_E_NO_DEVICE", "code": -1307, "advice": ...}}
nlohmann::json errorBody(const ApiError& e);

// The result code's name and advice, for a record that could not be made.
nlohmann::json resultBody(int code);

}  // namespace qvdserve
