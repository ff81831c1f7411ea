#pragma once

// The analysis filters and the bit-allocation weights shared by every encoding.
namespace qvd::wsq {

inline constexpr int LOFILT_LEN = 9;
inline constexpr int HIFILT_LEN = 7;

inline constexpr float lofilt[LOFILT_LEN] = {
    0.0378284566f, -0.023849465f, -0.110624403f, 0.377402842f, 0.852698684f,
    0.377402842f,  -0.110624403f, -0.023849465f, 0.0378284566f};

inline constexpr float hifilt[HIFILT_LEN] = {
    0.0645388812f, -0.0406894162f, -0.418092281f, 0.788485587f,
    -0.418092281f, -0.0406894162f, 0.0645388812f};

inline constexpr int NUM_SUBBANDS = 64;
inline constexpr int NUM_CODED_SUBBANDS = 60;

// Weight A[k]: 1 up to subband 51, then the eight diagonal-band weights.
inline constexpr float subband_weight[NUM_CODED_SUBBANDS] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1.32f, 1.08f, 1.42f, 1.08f, 1.32f, 1.42f, 1.08f, 1.08f};

// Fraction of the image area each coded subband covers.
inline constexpr float area_fraction(int k) {
  return k < 4 ? 1.0f / 1024.0f : (k < 51 ? 1.0f / 256.0f : 1.0f / 16.0f);
}

// Quantized subbands grouped into the three coded blocks.
inline constexpr int BLOCK1_END = 19;   // subbands 0..18
inline constexpr int BLOCK2_END = 52;   // subbands 19..51
inline constexpr int BLOCK3_END = 60;   // subbands 52..59

// Huffman alphabet.
inline constexpr int MAX_HUFFCOUNTS = 256;   // symbols 0..255; 256 is the reserved one
inline constexpr int MAX_HUFFCOEFF = 74;
inline constexpr int MAX_HUFFZRUN = 100;
inline constexpr int MAX_HUFFBITS = 16;
inline constexpr int MAX_CODE_LEN = 32;

inline constexpr float BIN_CENTER = 0.44f;

}  // namespace qvd::wsq
