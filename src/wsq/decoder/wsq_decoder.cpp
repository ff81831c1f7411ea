/*
 * Decodes a WSQ stream into 8-bit grey pixels. wsq_decode runs decode twice: a dry run that checks
 * markers, tables and coefficient counts, then a real run that fills the image. The segment
 * parsers leave their results in State, and decode_block needs the frame header, the quantization
 * table, the filters and its Huffman table to have come before it. Each block is dequantized
 * straight into its subband rectangles in the image buffer, where synthesize then rebuilds the
 * pixels in place. A nonzero WSQ_DEC_E code from a step ends the decoding.
 */
#include "wsq_decoder.h"

#include <array>
#include <initializer_list>
#include <cmath>
#include <cstdint>
#include <new>

namespace qvd::wsq {

namespace {

constexpr int NUM_BANDS = 64;
// Bands 60 to 63 have entries in the quantization segment but belong to no block.
constexpr int CODED_BANDS = 60;
// Bounds the image buffer: this many doubles take 512 MiB.
constexpr long long MAX_PIXELS = 64LL * 1024 * 1024;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A set flag means that the high-pass part of a line is stored in front of the low-pass part, for
// lines along x (rows) or along y (cols).
struct Node {
  Rect r;
  bool high_first_rows = false, high_first_cols = false;
};

// Canonical decoding table: a code c of length l between mincode[l] and maxcode[l] stands for
// values[valptr[l] + c - mincode[l]]. Index 0 of the per-length arrays is unused.
struct HuffTable {
  bool defined = false;
  std::array<int, 17> bits{};            // bits[l]: codes of length l
  std::array<unsigned char, 256> values{};
  std::array<int, 18> maxcode{};         // -1: no code of that length
  std::array<int, 17> mincode{};
  std::array<int, 17> valptr{};
};

// What the segments leave for later ones. The image buffer changes meaning on the way: it holds
// dequantized coefficients after the blocks and scaled samples after synthesize.
struct State {
  bool have_dtt = false, have_dqt = false, have_sof = false;
  double lofilt[9] = {}, hifilt[7] = {};
  // Replaced before use, since decode_block insists on a parsed quantization segment.
  double bin_centre = 0.44;
  double q[NUM_BANDS] = {}, z[NUM_BANDS] = {};
  int width = 0, height = 0;
  double m_shift = 0.0, r_scale = 0.0;
  HuffTable tables[8];
  Node nodes[20];
  Rect bands[NUM_BANDS];
  std::vector<int> coeffs;   // quantized values of one block at a time
  std::vector<double> image;
  int blocks_seen = 0;
  // The first pass only checks that the entropy-coded data holds exactly the
  // coefficients the frame header's size calls for, allocating nothing of
  // that size: a header that claims far more than the data can fill is
  // refused before any memory is spent on it.
  bool dry_run = false;
};

class Reader {
 public:
  Reader(const unsigned char *d, std::size_t n) : d_(d), n_(n) {}
  // Written as a subtraction so that a large k cannot wrap. This relies on pos_ not passing n_, so
  // seek must be given positions within the data, as its callers here do.
  bool has(std::size_t k) const { return n_ - pos_ >= k; }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }
  std::size_t size() const { return n_; }
  unsigned char at(std::size_t p) const { return d_[p]; }
  bool u8(int *v) {
    if (!has(1)) return false;
    *v = d_[pos_++];
    return true;
  }
  // Big-endian. A failed read leaves both the position and *v untouched.
  bool u16(int *v) {
    if (!has(2)) return false;
    *v = d_[pos_] << 8 | d_[pos_ + 1];
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t *v) {
    if (!has(4)) return false;
    *v = static_cast<std::uint32_t>(d_[pos_]) << 24 | static_cast<std::uint32_t>(d_[pos_ + 1]) << 16 |
         static_cast<std::uint32_t>(d_[pos_ + 2]) << 8 | d_[pos_ + 3];
    pos_ += 4;
    return true;
  }

 private:
  const unsigned char *d_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// The scale counts decimal places: scale 2 with value 440 gives 4.4.
double unscale(int scale, double value) { return value / std::pow(10.0, scale); }

// Decomposition layout, rebuilt from the frame size.
void halve(int len, bool extra_last, int *a, int *b) {
  *a = extra_last ? len / 2 : (len + 1) / 2;
  *b = len - *a;
}

// Odd samples must fall on the same side as in the encoder's quad_split, or the rectangles would
// no longer match the coded coefficients. Without fourth, the bottom-right quarter gets no node
// and is not split further.
void quad(Node *t, int p, int c, Rect r, bool fourth) {
  t[p].r = r;
  int a, b, e, f;
  halve(r.w, p == 4, &a, &b);
  halve(r.h, p == 5, &e, &f);
  const Rect kids[4] = {{r.x, r.y, a, e}, {r.x + a, r.y, b, e}, {r.x, r.y + e, a, f}, {r.x + a, r.y + e, b, f}};
  for (int i = 0; i < (fourth ? 4 : 3); ++i) t[c + i].r = kids[i];
}

void build_layout(State &s) {
  Node *t = s.nodes;
  for (int i = 0; i < 20; ++i) t[i] = Node{};
  for (int n : {2, 4, 7, 9, 11, 13, 16, 18}) t[n].high_first_rows = true;
  for (int n : {3, 5, 8, 9, 12, 13, 17, 18}) t[n].high_first_cols = true;
  quad(t, 0, 1, {0, 0, s.width, s.height}, false);
  int lx, lx2, ly, ly2;
  halve(t[1].r.w, false, &lx, &lx2);
  halve(t[1].r.h, false, &ly, &ly2);
  quad(t, 4, 6, {lx, 0, lx2, ly}, true);
  quad(t, 5, 10, {0, ly, lx, ly2}, true);
  quad(t, 14, 15, {0, 0, lx, ly}, true);
  t[19].r = {0, 0, (t[15].r.w + 1) / 2, (t[15].r.h + 1) / 2};

  Rect *b = s.bands;
  auto sixteen = [b](int p, Rect r, bool col_last, bool row_last) {
    int tw, tw2, sh, sh2, a, bb, e, f, c, d, g, h;
    halve(r.w, col_last, &tw, &tw2);
    halve(r.h, row_last, &sh, &sh2);
    halve(tw, false, &a, &bb);
    halve(sh, false, &e, &f);
    halve(tw2, true, &c, &d);
    halve(sh2, true, &g, &h);
    // A width of 10 with col_last false gives halves of 5 and 5, then widths 3, 2, 2, 3 starting
    // at offsets 0, 3, 5 and 7.
    const int xs[4] = {r.x, r.x + a, r.x + tw, r.x + tw + c};
    const int ws[4] = {a, bb, c, d};
    const int ys[4] = {r.y, r.y + e, r.y + sh, r.y + sh + g};
    const int hs[4] = {e, f, g, h};
    // Quadrants in the order top-left, top-right, bottom-left, bottom-right,
    // each quadrant again split the same way.
    int i = p;
    for (int qy = 0; qy < 2; ++qy)
      for (int qx = 0; qx < 2; ++qx)
        for (int sy = 0; sy < 2; ++sy)
          for (int sx = 0; sx < 2; ++sx) {
            // For band p + 6 the loops stand at qy 0, qx 1, sy 1, sx 0, which selects column 2 and
            // row 1.
            const int cx = qx * 2 + sx, cy = qy * 2 + sy;
            b[i++] = {xs[cx], ys[cy], ws[cx], hs[cy]};
          }
  };
  sixteen(3, t[14].r, false, false);
  sixteen(19, t[4].r, true, false);
  sixteen(48, t[0].r, false, false);
  // Has to follow the split of t[0], whose first three parts are whole quarters of t[1]: bands 48
  // to 50 belong to t[5] and are overwritten here.
  sixteen(35, t[5].r, false, true);
  int a, bb, e, f;
  const Rect r = t[19].r;
  halve(r.w, false, &a, &bb);
  halve(r.h, false, &e, &f);
  // Bands 0 to 3 subdivide the area that the first call gave to band 3 alone, so they are written
  // last.
  b[0] = {r.x, r.y, a, e};
  b[1] = {r.x + a, r.y, bb, e};
  b[2] = {r.x, r.y + e, a, f};
  b[3] = {r.x + a, r.y + e, bb, f};
}

int parse_dtt(Reader &in, std::size_t end, State &s) {
  int lolen, hilen;
  if (!in.u8(&lolen) || !in.u8(&hilen)) return WSQ_DEC_E_TRUNCATED;
  if (lolen != 9 || hilen != 7) return WSQ_DEC_E_UNSUPPORTED;
  double half[9];
  // Both filters are symmetric, so only one half of each is sent, centre first: five low-pass
  // values, then four high-pass ones.
  for (int i = 0; i < 5 + 4; ++i) {
    int sign, scale;
    std::uint32_t value;
    if (!in.u8(&sign) || !in.u8(&scale) || !in.u32(&value)) return WSQ_DEC_E_TRUNCATED;
    if (sign > 1) return WSQ_DEC_E_SEGMENT;
    half[i] = unscale(scale, value) * (sign ? -1.0 : 1.0);
  }
  // half[0] lands on the centre lofilt[4], and half[4] on both ends, lofilt[0] and lofilt[8].
  for (int i = 0; i < 5; ++i) s.lofilt[4 + i] = s.lofilt[4 - i] = half[i];
  for (int i = 0; i < 4; ++i) s.hifilt[3 + i] = s.hifilt[3 - i] = half[5 + i];
  s.have_dtt = true;
  // The reads above are bounded by the input and not by the segment, so this test is what catches
  // a segment length that disagrees with its content.
  return in.pos() == end ? 0 : WSQ_DEC_E_SEGMENT;
}

int parse_dqt(Reader &in, std::size_t end, State &s) {
  int scale, value;
  if (!in.u8(&scale) || !in.u16(&value)) return WSQ_DEC_E_TRUNCATED;
  s.bin_centre = unscale(scale, value);
  for (int k = 0; k < NUM_BANDS; ++k) {
    int qs, qv, zs, zv;
    if (!in.u8(&qs) || !in.u16(&qv) || !in.u8(&zs) || !in.u16(&zv)) return WSQ_DEC_E_TRUNCATED;
    // The entries of the uncoded bands are still read, to keep the position right, but stored as
    // 0.
    s.q[k] = k < CODED_BANDS ? unscale(qs, qv) : 0.0;
    s.z[k] = k < CODED_BANDS ? unscale(zs, zv) : 0.0;
  }
  s.have_dqt = true;
  return in.pos() == end ? 0 : WSQ_DEC_E_SEGMENT;
}

int parse_dht(Reader &in, std::size_t end, State &s) {
  // One segment may carry several tables; a repeated id replaces the earlier table.
  while (in.pos() < end) {
    int id;
    if (!in.u8(&id)) return WSQ_DEC_E_TRUNCATED;
    if (id > 7) return WSQ_DEC_E_SEGMENT;
    HuffTable &t = s.tables[id];
    int total = 0;
    for (int l = 1; l <= 16; ++l) {
      if (!in.u8(&t.bits[l])) return WSQ_DEC_E_TRUNCATED;
      total += t.bits[l];
    }
    // Must come before the copy: it keeps the index within values and the reads within the
    // segment, so the u8 calls below cannot fail.
    if (total > 256 || in.pos() + static_cast<std::size_t>(total) > end) return WSQ_DEC_E_SEGMENT;
    for (int i = 0; i < total; ++i) {
      int v = 0;
      in.u8(&v);
      t.values[i] = static_cast<unsigned char>(v);
    }
    // Canonical code ranges per length; a set of lengths that overfills the
    // code space is refused.
    int code = 0, k = 0;
    // With two codes of length 2 and one of length 3, length 2 gets codes 0 to 1; the next code,
    // 2, is doubled to 4, so length 3 has the single code 4 (binary 100) and valptr 2.
    for (int l = 1; l <= 16; ++l) {
      t.valptr[l] = k;
      t.mincode[l] = code;
      code += t.bits[l];
      k += t.bits[l];
      t.maxcode[l] = t.bits[l] ? code - 1 : -1;
      // Equality is allowed and means the code space is full; one more code at a greater length
      // then exceeds the limit and is refused.
      if (code > (1 << l)) return WSQ_DEC_E_SEGMENT;
      code <<= 1;
    }
    t.defined = true;
  }
  return in.pos() == end ? 0 : WSQ_DEC_E_SEGMENT;
}

int parse_sof(Reader &in, std::size_t end, State &s) {
  int black, white, h, w, ms, mv, rs, rv, enc, sw;
  if (!in.u8(&black) || !in.u8(&white) || !in.u16(&h) || !in.u16(&w) || !in.u8(&ms) || !in.u16(&mv) ||
      !in.u8(&rs) || !in.u16(&rv) || !in.u8(&enc) || !in.u16(&sw))
    return WSQ_DEC_E_TRUNCATED;
  // Both sides can reach 65535, and their product would overflow a 32-bit int, hence the wider
  // type.
  if (w == 0 || h == 0 || static_cast<long long>(w) * h > MAX_PIXELS) return WSQ_DEC_E_SIZE;
  if (s.have_sof) return WSQ_DEC_E_MARKER;
  s.width = w;
  s.height = h;
  s.m_shift = unscale(ms, mv);
  s.r_scale = unscale(rs, rv);
  build_layout(s);
  if (!s.dry_run) s.image.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0);
  s.have_sof = true;
  return in.pos() == end ? 0 : WSQ_DEC_E_SEGMENT;
}

// Entropy-coded bits up to the next marker, with stuffed zero bytes removed.
class BitReader {
 public:
  BitReader(Reader &in) : in_(in) {}
  // -1 when the data ends (marker or end of input) before the bit.
  int bit() {
    // A 0xFF followed by 0x00 is one data byte but moves the position by two. Before a marker the
    // position stays put, so decode reads that marker next.
    if (nbits_ == 0) {
      const std::size_t p = in_.pos();
      if (p >= in_.size()) return -1;
      const unsigned char b = in_.at(p);
      if (b == 0xFF) {
        if (p + 1 >= in_.size() || in_.at(p + 1) != 0x00) return -1;
        in_.seek(p + 2);
      } else {
        in_.seek(p + 1);
      }
      cur_ = b;
      nbits_ = 8;
    }
    --nbits_;
    return (cur_ >> nbits_) & 1;
  }
  // Callers ask for at most 16 bits, so a valid result is not negative and -1 can only mean that
  // the data ended.
  int bits(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      const int b = bit();
      if (b < 0) return -1;
      v = v << 1 | b;
    }
    return v;
  }

 private:
  Reader &in_;
  unsigned cur_ = 0;
  int nbits_ = 0;
};

// A symbol; -1 for a code the table does not hold, -2 when the data ends first.
int decode_symbol(BitReader &br, const HuffTable &t) {
  int code = 0;
  for (int l = 1; l <= 16; ++l) {
    const int b = br.bit();
    if (b < 0) return -2;
    code = code << 1 | b;
    // With the table from the parse_dht example, the bits 1, 0, 0 give 1 (no codes of length 1),
    // then 2 (above maxcode 1), then 4, which matches and yields values[2].
    if (t.maxcode[l] >= 0 && code <= t.maxcode[l] && code >= t.mincode[l])
      return t.values[t.valptr[l] + code - t.mincode[l]];
  }
  return -1;
}

int decode_block(Reader &in, State &s) {
  int table_id;
  if (!in.u8(&table_id)) return WSQ_DEC_E_TRUNCATED;
  if (!s.have_sof || !s.have_dqt || !s.have_dtt) return WSQ_DEC_E_MARKER;
  if (table_id > 7 || !s.tables[table_id].defined) return WSQ_DEC_E_SEGMENT;
  if (s.blocks_seen >= 3) return WSQ_DEC_E_MARKER;
  // Block b covers bands first_band[b] up to, but not including, first_band[b + 1]. A band with q
  // of 0 has no coefficients in the stream.
  static const int first_band[4] = {0, 19, 52, 60};
  const int block = s.blocks_seen++;

  std::size_t count = 0;
  for (int k = first_band[block]; k < first_band[block + 1]; ++k)
    if (s.q[k] != 0.0) count += static_cast<std::size_t>(s.bands[k].w) * static_cast<std::size_t>(s.bands[k].h);
  if (!s.dry_run) s.coeffs.assign(count, 0);

  const HuffTable &t = s.tables[table_id];
  BitReader br(in);
  std::size_t n = 0;
  while (n < count) {
    const int sym = decode_symbol(br, t);
    long long run = 0;
    int v = 0;
    // The data ends (a marker or the end of the input) before the block's
    // coefficients are complete: the frame is larger than the data.
    if (sym == -2) return WSQ_DEC_E_SIZE;
    if (sym < 0) return WSQ_DEC_E_HUFFMAN;
    if (sym >= 1 && sym <= 100) {
      run = sym;
    } else if (sym == 105 || sym == 106) {
      run = br.bits(sym == 105 ? 8 : 16);
      // Covers data that ended, reported as -1, and a coded run of 0, which would otherwise be
      // stored below as a coefficient.
      if (run <= 0) return WSQ_DEC_E_HUFFMAN;
    } else if (sym >= 101 && sym <= 104) {
      const int raw = br.bits(sym <= 102 ? 8 : 16);
      if (raw < 0) return WSQ_DEC_E_HUFFMAN;
      v = (sym == 101 || sym == 103) ? raw : -raw;
    } else if (sym >= 107 && sym <= 254 && sym != 180) {
      // 107 stands for -73 and 254 for 74. Symbol 180 would be a plain zero; zeros are accepted
      // only as runs.
      v = sym - 180;
    } else {
      return WSQ_DEC_E_HUFFMAN;
    }
    if (run > 0) {
      // A run past the block's last coefficient: the data is for a larger frame.
      if (static_cast<std::size_t>(run) > count - n) return WSQ_DEC_E_SIZE;
      n += static_cast<std::size_t>(run);   // already zero
    } else {
      if (!s.dry_run) s.coeffs[n] = v;
      ++n;
    }
  }
  // Only the padding bits of the last byte may follow the block's last
  // coefficient: more coded data means the frame is smaller than the data.
  if (in.has(1) && !(in.has(2) && in.at(in.pos()) == 0xFF && in.at(in.pos() + 1) != 0x00)) return WSQ_DEC_E_SIZE;
  if (s.dry_run) return 0;

  // Dequantize at the bin centre into the subband rectangles.
  std::size_t i = 0;
  // Walks the same bands with the same q test as the count above; the two must agree, or i would
  // drift from the coefficients.
  for (int k = first_band[block]; k < first_band[block + 1]; ++k) {
    if (s.q[k] == 0.0) continue;
    const Rect &r = s.bands[k];
    // With q 10, z 12 and c 0.44, a value of 2 becomes (2 - 0.44) * 10 + 6 = 21.6, and -2 becomes
    // -21.6.
    const double q = s.q[k], zh = s.z[k] / 2.0, c = s.bin_centre;
    for (int y = 0; y < r.h; ++y) {
      double *row = &s.image[static_cast<std::size_t>(r.y + y) * static_cast<std::size_t>(s.width) + r.x];
      for (int x = 0; x < r.w; ++x) {
        const int qv = s.coeffs[i++];
        row[x] = qv > 0 ? (qv - c) * q + zh : qv < 0 ? (qv + c) * q - zh : 0.0;
      }
    }
  }
  return 0;
}

inline int reflect(int p, int n) {
  // Mirrors without repeating the edge sample: for n 5, -1 becomes 1 and 5 becomes 3. Short lines
  // may need several turns, as with n 2, where -3 goes to 3, -1 and then 1. A single sample is
  // handled apart because the loop would swing between 1 and -1 forever.
  if (n == 1) return 0;
  while (p < 0 || p > n - 1) p = p < 0 ? -p : 2 * (n - 1) - p;
  return p;
}

// Inverse of one analysis pass over a line of n samples (stride apart):
// x[m] = sum_j g(m - j), the band sample at position m - j of the symmetric
// extension: low samples at even positions, high samples at odd ones.
void synthesize_line(double *line, long stride, int n, bool high_first, const double *g0, const double *g1,
                     std::vector<double> &tmp) {
  // An odd line has one more low sample than high: five samples stored high first are two high,
  // then three low.
  const int nlow = (n + 1) / 2, nhigh = n / 2;
  tmp.resize(static_cast<std::size_t>(2 * n));
  double *band = tmp.data();   // interleaved: band[p] is the sample at position p
  double *out = tmp.data() + n;
  for (int k = 0; k < nlow; ++k) band[2 * k] = line[(high_first ? nhigh + k : k) * stride];
  for (int k = 0; k < nhigh; ++k) band[2 * k + 1] = line[(high_first ? k : nlow + k) * stride];
  for (int m = 0; m < n; ++m) {
    double acc = 0.0;
    for (int j = -4; j <= 4; ++j) {
      // For n above 1 reflection keeps the parity of the position, so a mirrored sample still
      // belongs to the same band and gets the right filter.
      const int p = reflect(m - j, n);
      if (p % 2 == 0) {
        if (j >= -3 && j <= 3) acc += g0[j + 3] * band[p];
      } else {
        acc += g1[j + 4] * band[p];
      }
    }
    out[m] = acc;
  }
  for (int m = 0; m < n; ++m) line[m * stride] = out[m];
}

void synthesize(State &s) {
  // Synthesis filters from the analysis pair: g0[j] = (-1)^j h1[j], g1[j] = (-1)^j h0[j].
  double g0[7], g1[9];
  for (int j = -3; j <= 3; ++j) g0[j + 3] = ((j & 1) ? -1.0 : 1.0) * s.hifilt[j + 3];
  for (int j = -4; j <= 4; ++j) g1[j + 4] = ((j & 1) ? -1.0 : 1.0) * s.lofilt[j + 4];
  std::vector<double> tmp;
  const long w = s.width;
  // Children have higher numbers than the nodes that contain them, so counting down finishes each
  // inner region before the outer one uses it as a low-pass part.
  for (int n = 19; n >= 0; --n) {
    const Node &node = s.nodes[n];
    const Rect &r = node.r;
    // Narrow or low images leave some regions empty; these have no samples to merge, and their
    // corner can lie past the image.
    if (r.w <= 0 || r.h <= 0) continue;
    double *base = &s.image[static_cast<std::size_t>(r.y) * static_cast<std::size_t>(w) + r.x];
    for (int x = 0; x < r.w; ++x) synthesize_line(base + x, w, r.h, node.high_first_cols, g0, g1, tmp);
    for (int y = 0; y < r.h; ++y) synthesize_line(base + y * w, 1, r.w, node.high_first_rows, g0, g1, tmp);
  }
}

int decode(const unsigned char *data, std::size_t len, State &s) {
  Reader in(data, len);
  int m;
  if (!in.u16(&m)) return WSQ_DEC_E_TRUNCATED;
  if (m != 0xFFA0) return WSQ_DEC_E_MARKER;
  for (;;) {
    if (!in.u16(&m)) return WSQ_DEC_E_TRUNCATED;
    if (m == 0xFFA1) break;
    int seglen;
    if (!in.u16(&seglen)) return WSQ_DEC_E_TRUNCATED;
    // The length includes its own two bytes; anything smaller would make the subtraction negative
    // and wrap in size_t.
    if (seglen < 2 || !in.has(static_cast<std::size_t>(seglen - 2))) return WSQ_DEC_E_TRUNCATED;
    const std::size_t end = in.pos() + static_cast<std::size_t>(seglen - 2);
    int ret = 0;
    switch (m) {
      case 0xFFA2: ret = parse_sof(in, end, s); break;
      case 0xFFA3:
        // The length covers only itself and the table id. The coded data follows the segment and
        // runs to the next marker, so decode_block gets no end.
        if (seglen != 3) return WSQ_DEC_E_SEGMENT;
        ret = decode_block(in, s);
        break;
      case 0xFFA4: ret = parse_dtt(in, end, s); break;
      case 0xFFA5: ret = parse_dqt(in, end, s); break;
      case 0xFFA6: ret = parse_dht(in, end, s); break;
      case 0xFFA8: in.seek(end); break;   // comments
      case 0xFFA7: return WSQ_DEC_E_UNSUPPORTED;   // restart intervals
      default: return WSQ_DEC_E_MARKER;
    }
    if (ret) return ret;
  }
  if (!s.have_sof || s.blocks_seen != 3) return WSQ_DEC_E_MARKER;
  if (!s.dry_run) synthesize(s);
  return 0;
}

}  // namespace

int wsq_decode(const unsigned char *data, std::size_t len, std::vector<unsigned char> &pixels, int &width,
               int &height) {
  if (data == nullptr) return WSQ_DEC_E_TRUNCATED;
  try {
    {
      // The inner scope releases the checking state before the real one is built.
      State check;
      check.dry_run = true;
      if (const int ret = decode(data, len, check)) return ret;
    }
    State s;
    const int ret = decode(data, len, s);
    if (ret) return ret;
    // Filled apart and swapped in at the end, so a failed call leaves pixels, width and height as
    // they were.
    std::vector<unsigned char> out(s.image.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Undoes the encoder's shift and scale. The added 0.5 makes the truncation below round to
      // nearest, and the clamp comes first because converting an out-of-range double to unsigned
      // char is undefined.
      const double v = s.image[i] * s.r_scale + s.m_shift + 0.5;
      out[i] = v < 0.0 ? 0 : v > 255.0 ? 255 : static_cast<unsigned char>(v);
    }
    pixels.swap(out);
    width = s.width;
    height = s.height;
    return 0;
  } catch (const std::bad_alloc &) {
    return WSQ_DEC_E_MEMORY;
  }
}

}  // namespace qvd::wsq
