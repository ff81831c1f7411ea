/*
 * Adds the image fields and then four compression fields to a name/value list, releasing a list
 * created here if one of those four fails.
 */
#include <cstdio>

#include "wsq_internal.h"

namespace qvd::wsq {

int add_wsq_fields(NameValueList **ofet, int width, int height, float r_bitrate) {
  // Noted before add_image_fields can set *ofet. A list the caller passed in is kept on failure
  // and may then hold part of the fields.
  const bool created = *ofet == nullptr;
  int ret;
  if ((ret = add_image_fields(ofet, width, height))) return ret;
  NameValueList *fet = *ofet;
  auto fail = [&](int code) {
    if (created) {
      release_list(fet);
      *ofet = nullptr;
    }
    return code;
  };

  if ((ret = updatefet_ret("COLORSPACE", "GRAY", fet))) return fail(ret);
  if ((ret = updatefet_ret("COMPRESSION", "WSQ", fet))) return fail(ret);
  // Room for "%f" of the largest float.
  char num[64];
  std::snprintf(num, sizeof num, "%f", static_cast<double>(r_bitrate));
  if ((ret = updatefet_ret("WSQ_BITRATE", num, fet))) return fail(ret);
  std::snprintf(num, sizeof num, "%d", fet->num);
  if ((ret = updatefet_ret("NIST_COM", num, fet))) return fail(ret);
  return 0;
}

}  // namespace qvd::wsq
