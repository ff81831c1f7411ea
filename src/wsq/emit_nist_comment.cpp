/*
 * Writes two comment segments, the image's fields as text and then a fixed six-byte word; the list
 * and string behind the first are temporaries freed here.
 */
#include <cstdlib>
#include <cstring>

#include "wsq_internal.h"

namespace qvd::wsq {

int emit_nist_comment(int width, int height, float r_bitrate, WsqBuffer *buf) {
  NameValueList *nistcom = nullptr;
  int ret;
  if ((ret = add_wsq_fields(&nistcom, width, height, r_bitrate))) return ret;
  char *comstr = nullptr;
  if ((ret = fet2string(&comstr, nistcom))) {
    release_list(nistcom);
    return ret;
  }
  ret = emit_comment(reinterpret_cast<const unsigned char *>(comstr), static_cast<int>(std::strlen(comstr)), buf);
  // Freed before ret is tested, so a failed write releases both too.
  release_list(nistcom);
  std::free(comstr);
  if (ret) return ret;

  static const unsigned char make_word[] = {'T', 'O', 'R', 'V', 'E', 'L'};
  return emit_comment(make_word, 6, buf);
}

}  // namespace qvd::wsq
