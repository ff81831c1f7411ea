// The members of a JSON request body, each checked for its type and range.
// Every failure is a 400 naming the member; members nobody asked for are
// refused too, so a misspelt option is not silently ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace qvdserve {

class RequestFields {
 public:
  // An empty body stands for {}.
  explicit RequestFields(const std::string& body);

  bool has(const char* name) const { return body_.contains(name); }
  const nlohmann::json& raw(const char* name);  // null when absent
  int integer(const char* name, int fallback, int min, int max);
  int requiredInteger(const char* name, int min, int max);
  double number(const char* name, double fallback, double min, double max);
  std::string text(const char* name, std::size_t maxBytes);  // required
  // Required base64 of 1 to maxBytes bytes.
  std::vector<std::uint8_t> binary(const char* name, std::size_t maxBytes);
  // A list of distinct words, each one of `allowed`.
  std::vector<std::string> words(const char* name, const std::vector<std::string>& fallback,
                                 const std::vector<std::string>& allowed);
  // Throws for any member not read above.
  void finish() const;

 private:
  const nlohmann::json* member(const char* name);
  nlohmann::json body_;
  std::set<std::string> read_;
};

}  // namespace qvdserve
