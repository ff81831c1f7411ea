#include <cstdio>
#include <cstring>

#include "wsq_internal.h"

namespace qvd::wsq {

int putc_bytes(const unsigned char *bytes, int count, WsqBuffer *buf) {
  // Compared in 64 bits so that a huge count cannot wrap past the cap.
  const long long request = static_cast<long long>(buf->len) + count;
  if (request > buf->alloc) {
    std::fprintf(stderr, "ERROR : putc_bytes : buffer overlow : alloc = %d, request = %d\n", buf->alloc,
                 static_cast<int>(request));
    return -33;
  }
  if (count > 0) std::memcpy(buf->data + buf->len, bytes, static_cast<size_t>(count));
  buf->len += count;
  return 0;
}

// Multi-byte fields go big-endian through putc_bytes, as whole units.
int putc_ushort(unsigned short v, WsqBuffer *buf) {
  const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return putc_bytes(b, 2, buf);
}

int putc_uint(std::uint32_t v, WsqBuffer *buf) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return putc_bytes(b, 4, buf);
}

}  // namespace qvd::wsq
