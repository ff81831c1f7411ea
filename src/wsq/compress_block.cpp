#include <cstdio>

#include "symbol_stream.h"
#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
// A code with its raw bits appended, as one field of at most 32 bits.
struct Field {
  std::uint32_t bits;
  int size;
};

inline Field field(const CodeEntry &c, int raw_bits, std::uint32_t raw) {
  // put_code_bits keeps only the size lowest bits of a code.
  const int size = c.size;
  const std::uint32_t code = size >= 32 ? c.code : c.code & ((1u << size) - 1u);
  return {(code << raw_bits) | raw, size + raw_bits};
}

// Every field the block can need, looked up instead of branched on: zero runs
// of 0 (nothing) to 255 and coefficients of -255 to 255.
struct Fields {
  Field run[256];
  Field coeff[511];
  CodeEntry c103, c104, c106;

  explicit Fields(const CodeEntry *codes) : c103(codes[103]), c104(codes[104]), c106(codes[106]) {
    run[0] = {0u, 0};
    for (int z = 1; z < 256; ++z)
      run[z] = z <= MAX_HUFFZRUN ? field(codes[z], 0, 0u) : field(codes[105], 8, static_cast<std::uint32_t>(z));
    for (int v = -255; v <= 255; ++v) {
      Field &f = coeff[v + 255];
      if (v == 0)
        f = {0u, 0};
      else if (v > MAX_HUFFCOEFF)
        f = field(codes[101], 8, static_cast<std::uint32_t>(v));
      else if (v < -(MAX_HUFFCOEFF - 1))
        f = field(codes[102], 8, static_cast<std::uint32_t>(-v));
      else
        f = field(codes[180 + v], 0, 0u);
    }
  }
};

// Bits gather in 64 bits and leave 32 at a time: a word without a 0xFF byte
// is stored whole, anything else byte by byte with its stuffed zeros.
struct Packer {
  unsigned char *out;
  int cap;
  int len = 0;
  std::uint64_t acc = 0;   // pending bits are the nbits lowest
  int nbits = 0;           // below 32 between fields
  bool overflow = false;

  void byte(unsigned b) {
    // A byte that does not fit marks the packer; the block is refused.
    if (len >= cap) {
      overflow = true;
      return;
    }
    out[len++] = static_cast<unsigned char>(b);
  }
  void stuffed(unsigned b) {
    byte(b);
    if (b == 0xFFu) byte(0x00u);
  }
  void put(Field f) {
    acc = (acc << f.size) | f.bits;
    nbits += f.size;
    if (nbits < 32) return;
    nbits -= 32;
    const auto w = static_cast<std::uint32_t>(acc >> nbits);
    const std::uint32_t inv = ~w;
    const bool has_ff = ((inv - 0x01010101u) & ~inv & 0x80808080u) != 0;
    if (!has_ff && len + 4 <= cap) {
      out[len] = static_cast<unsigned char>(w >> 24);
      out[len + 1] = static_cast<unsigned char>(w >> 16);
      out[len + 2] = static_cast<unsigned char>(w >> 8);
      out[len + 3] = static_cast<unsigned char>(w);
      len += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) stuffed((w >> shift) & 0xFFu);
  }
  // A partial byte is completed with 1 bits.
  void flush() {
    const int pad = (8 - nbits % 8) % 8;
    acc = (acc << pad) | ((1u << pad) - 1u);
    nbits += pad;
    while (nbits > 0) {
      nbits -= 8;
      stuffed(static_cast<unsigned>(acc >> nbits) & 0xFFu);
    }
  }
};
}  // namespace

// Packs one block into outbuf; refuses a block that would not fit capacity
// bytes, since it could not fit the codestream either.
int compress_block(unsigned char *outbuf, int *obytes, int capacity, const std::int16_t *sip, int sip_len,
                   const CodeEntry *codes) {
  const Fields f(codes);
  Packer pk{outbuf, capacity};
  for_each_nonzero(
      sip, sip_len,
      [&](int z) {
        if (z < 256) {
          pk.put(f.run[z]);
          return;
        }
        for (; z > MAX_ZERO_RUN; z -= MAX_ZERO_RUN) pk.put(field(f.c106, 16, MAX_ZERO_RUN));
        pk.put(z < 256 ? f.run[z] : field(f.c106, 16, static_cast<std::uint32_t>(z)));
      },
      [&](int v) {
        if (v >= -255 && v <= 255)
          pk.put(f.coeff[v + 255]);
        else if (v > 0)
          pk.put(field(f.c103, 16, static_cast<std::uint32_t>(v) & 0xFFFFu));
        else
          pk.put(field(f.c104, 16, static_cast<std::uint32_t>(-v) & 0xFFFFu));
      });
  pk.flush();
  if (pk.overflow) {
    std::fprintf(stderr, "ERROR : compress_block : buffer overlow : alloc = %d\n", capacity);
    return -33;
  }
  *obytes = pk.len;
  return 0;
}

}  // namespace qvd::wsq
