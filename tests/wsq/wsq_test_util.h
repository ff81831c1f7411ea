#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wsq_internal.h"

namespace wsqtest {

// The decomposition layout of one image size.
struct Tables {
  qvd::wsq::SplitNode split[20];
  qvd::wsq::Subband band[qvd::wsq::NUM_SUBBANDS];
  Tables(int w, int h) {
    qvd::wsq::build_split_table(split, w, h);
    qvd::wsq::build_subband_table(band, split);
  }
};

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
};

// A PGM or PNG image; throws with the path when it is missing or damaged,
// which fails the test before anything reaches the codec.
Image read_image(const std::string &path);
// A path under the repository's tests/data.
std::string test_data(const std::string &rel);

// A ridge-like pattern with noise: concentric curved stripes, deterministic.
Image synthetic_print(int w, int h, unsigned seed = 1);

// Encodes and returns the codestream, or an empty vector and the code.
std::vector<unsigned char> encode(const Image &img, float rate, int *code = nullptr);

struct Segment {
  int marker;                      // 0xFFxx
  std::size_t offset;              // of the marker
  std::vector<unsigned char> body; // the bytes after the length field
  std::vector<unsigned char> data; // entropy-coded bytes after a block header
};
// Splits a codestream into its segments; empty on a malformed stream.
std::vector<Segment> segments(const std::vector<unsigned char> &cs);
const Segment *find_segment(const std::vector<Segment> &segs, int marker, int nth = 0);

double psnr(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);

}  // namespace wsqtest
