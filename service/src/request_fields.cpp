#include "request_fields.h"

#include <algorithm>
#include <cmath>

#include "api_errors.h"
#include "base64.h"

namespace qvdserve {

using nlohmann::json;

namespace {
std::string range(double min, double max) { return "from " + json(min).dump() + " to " + json(max).dump(); }
std::string range(int min, int max) { return "from " + std::to_string(min) + " to " + std::to_string(max); }
}  // namespace

RequestFields::RequestFields(const std::string& body) {
  if (body.empty()) {
    body_ = json::object();
    return;
  }
  body_ = json::parse(body, nullptr, false);
  if (body_.is_discarded()) badRequest("the body is not valid JSON");
  if (!body_.is_object()) badRequest("the body must be a JSON object");
}

const json* RequestFields::member(const char* name) {
  read_.insert(name);
  auto it = body_.find(name);
  return it == body_.end() || it->is_null() ? nullptr : &*it;
}

const json& RequestFields::raw(const char* name) {
  static const json null;
  const json* j = member(name);
  return j ? *j : null;
}

int RequestFields::integer(const char* name, int fallback, int min, int max) {
  const json* j = member(name);
  if (!j) return fallback;
  if (!j->is_number_integer()) badRequest(std::string(name) + " must be a whole number");
  const auto v = j->get<long long>();
  if (v < min || v > max) badRequest(std::string(name) + " must lie " + range(min, max) + ", not " + std::to_string(v));
  return static_cast<int>(v);
}

int RequestFields::requiredInteger(const char* name, int min, int max) {
  if (!member(name)) badRequest(std::string(name) + " is missing");
  return integer(name, 0, min, max);
}

double RequestFields::number(const char* name, double fallback, double min, double max) {
  const json* j = member(name);
  if (!j) return fallback;
  if (!j->is_number()) badRequest(std::string(name) + " must be a number");
  const double v = j->get<double>();
  if (!std::isfinite(v) || v < min || v > max) badRequest(std::string(name) + " must lie " + range(min, max));
  return v;
}

std::string RequestFields::text(const char* name, std::size_t maxBytes) {
  const json* j = member(name);
  if (!j) badRequest(std::string(name) + " is missing");
  if (!j->is_string()) badRequest(std::string(name) + " must be a string");
  std::string s = j->get<std::string>();
  if (s.empty() || s.size() > maxBytes)
    badRequest(std::string(name) + " must hold 1 to " + std::to_string(maxBytes) + " bytes");
  return s;
}

std::vector<std::uint8_t> RequestFields::binary(const char* name, std::size_t maxBytes) {
  const json* j = member(name);
  if (!j) badRequest(std::string(name) + " is missing");
  if (!j->is_string()) badRequest(std::string(name) + " must be a base64 string");
  const std::string& s = j->get_ref<const std::string&>();
  if (s.size() > (maxBytes + 2) / 3 * 4)
    badRequest(std::string(name) + " is longer than " + std::to_string(maxBytes) + " bytes");
  auto bytes = fromBase64(s);
  if (!bytes) badRequest(std::string(name) + " is not base64");
  if (bytes->empty()) badRequest(std::string(name) + " is empty");
  return std::move(*bytes);
}

std::vector<std::string> RequestFields::words(const char* name, const std::vector<std::string>& fallback,
                                              const std::vector<std::string>& allowed) {
  const json* j = member(name);
  if (!j) return fallback;
  if (!j->is_array()) badRequest(std::string(name) + " must be a list");
  std::vector<std::string> out;
  for (const json& w : *j) {
    if (!w.is_string()) badRequest(std::string(name) + " must be a list of strings");
    const std::string s = w.get<std::string>();
    if (std::find(allowed.begin(), allowed.end(), s) == allowed.end()) {
      std::string list;
      for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
      badRequest(std::string(name) + " takes " + list + ", not '" + s + "'");
    }
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

void RequestFields::finish() const {
  for (auto it = body_.begin(); it != body_.end(); ++it)
    if (!read_.count(it.key())) badRequest("unknown member '" + it.key() + "'");
}

}  // namespace qvdserve
