/*
 * Writes a comment segment, stopping at the first failed write.
 */
#include "wsq_internal.h"

namespace qvd::wsq {

int emit_comment(const unsigned char *text, int n, WsqBuffer *buf) {
  int ret;
  if ((ret = putc_ushort(COM_WSQ, buf))) return ret;
  // The length counts its own two bytes: 6 text bytes give 8.
  if ((ret = putc_ushort(static_cast<unsigned short>(n + 2), buf))) return ret;
  for (int i = 0; i < n; ++i)
    if ((ret = putc_byte(text[i], buf))) return ret;
  return 0;
}

}  // namespace qvd::wsq
