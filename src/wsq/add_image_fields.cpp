/*
 * Puts the image's size, depth, resolution and lossy flag into a name-value list, creating the
 * list if the caller has none.
 */
#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

int add_image_fields(NameValueList **ofet, int width, int height) {
  NameValueList *fet = *ofet;
  const bool created = fet == nullptr;
  int ret;
  if (created) {
    if ((ret = allocfet_ret(&fet, 6))) return ret;
    if ((ret = updatefet_ret("NIST_COM", "6", fet))) {
      release_list(fet);
      return ret;
    }
  }
  // Frees only a list made here; a caller's list stays the caller's, with the fields set so far.
  auto fail = [&](int code) {
    if (created) release_list(fet);
    return code;
  };

  char num[16];
  std::snprintf(num, sizeof num, "%d", width);
  if ((ret = updatefet_ret("PIX_WIDTH", num, fet))) return fail(ret);
  std::snprintf(num, sizeof num, "%d", height);
  if ((ret = updatefet_ret("PIX_HEIGHT", num, fet))) return fail(ret);
  if ((ret = updatefet_ret("PIX_DEPTH", "8", fet))) return fail(ret);
  if ((ret = updatefet_ret("PPI", "500", fet))) return fail(ret);

  // Only a failing look-up matters; the value itself is replaced.
  char *lossy = nullptr;
  if ((ret = lookupfet(&lossy, "LOSSY", fet)) < 0) return fail(ret);
  std::free(lossy);
  if ((ret = updatefet_ret("LOSSY", "1", fet))) return fail(ret);

  // The count goes in last, when all names are present: a new list holds NIST_COM and five others,
  // so 6.
  std::snprintf(num, sizeof num, "%d", fet->num);
  if ((ret = updatefet_ret("NIST_COM", num, fet))) return fail(ret);
  *ofet = fet;
  return 0;
}

}  // namespace qvd::wsq
