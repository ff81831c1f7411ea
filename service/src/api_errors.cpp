/*
 * Translates result codes and ApiError exceptions into what an HTTP client receives, a status
 * number and a JSON object. errorBody reuses resultBody, so a code reads the same inside an error
 * as it does on its own.
 */
#include "api_errors.h"

#include "iengine_ansi_iso.h"
#include "qvd300.h"
#include "qvd300id.h"
#include "result_names.h"

namespace qvdserve {

int statusForResult(int code) {
  switch (code) {
    case QVD300_E_NO_DEVICE:
    case QVD300_E_UNSUPPORTED_DEVICE:
    case QVD300_E_BAD_CONFIG:
    case QVD300_E_NOT_INITIALISED:
    case QVD300_E_INTERNAL:
      return 503;  // no usable sensor (now)
    case QVD300_E_BUSY:
    case QVD300ID_E_LOCKED:
      return 409;
    case QVD300_E_TIMEOUT:
    case QVD300_E_BAD_TEMPLATE:
      return 422;  // the request was fine, the finger was not good enough
    case QVD300_E_INVALID_PARAM:
    case IENGINE_E_BAD_ARGUMENT:
    case IENGINE_E_BAD_TEMPLATE:
    case QVD300ID_E_ARGUMENT:
    case QVD300ID_E_BAD_TEMPLATE:
    case QVD300ID_E_NO_MINUTIAE:
    case QVD300ID_E_BAD_ID:
      return 400;
    case QVD300ID_E_NOT_FOUND:
      return 404;
    case QVD300ID_E_FULL:
      return 507;
    // A code without a case above gives 500, so a newly added one counts as a server fault until
    // it is listed.
    default:
      return 500;
  }
}

nlohmann::json resultBody(int code) {
  nlohmann::json j{{"code", code}, {"name", qvdtool::resultName(code)}};
  if (std::string advice = qvdtool::resultAdvice(code); !advice.empty()) j["advice"] = advice;
  return j;
}

nlohmann::json errorBody(const ApiError& e) {
  nlohmann::json j{{"status", e.status}, {"message", e.what()}};
  // The merged keys (code, name, advice) differ from status and message, so the update overwrites
  // neither.
  if (e.code) j.update(resultBody(*e.code));
  return {{"error", j}};
}

}  // namespace qvdserve
