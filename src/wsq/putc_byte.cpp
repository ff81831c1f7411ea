/*
 * Appends one byte to a fixed-capacity buffer; a full one is left unchanged and gives -32.
 */
#include <cstdio>

#include "wsq_internal.h"

namespace qvd::wsq {

int putc_byte(unsigned char c, WsqBuffer *buf) {
  if (buf->len >= buf->alloc) {
    std::fprintf(stderr, "ERROR : putc_byte : buffer overlow : alloc = %d, request = %d\n", buf->alloc, buf->len);
    return -32;
  }
  buf->data[buf->len++] = c;
  return 0;
}

}  // namespace qvd::wsq
