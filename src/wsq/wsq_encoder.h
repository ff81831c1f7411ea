#pragma once

namespace qvd::wsq {

// Compresses a w x h 8-bit grey image into a WSQ codestream at r_bitrate bits
// per pixel. Returns 0 and a malloc'ed buffer (*odata, *olen bytes; the caller
// frees it) or a negative code, in which case neither output is written.
int wsq_encode_1(unsigned char **odata, int *olen, float r_bitrate, const unsigned char *idata, int w, int h);

// Bit rates (bits per pixel) that QVD300ExtractWSQImage takes; no more than
// the 8 bits a pixel has. Far outside them the bin widths leave the
// quantizer's reach (every coefficient in the dead zone, or widths that
// underflow) and the codestream is of a flat grey image. Rates in range may
// still fail for an image (-97, -32, -33).
inline constexpr float WSQ_MIN_BITRATE = 0.01f;
inline constexpr float WSQ_MAX_BITRATE = 8.0f;

// Codes of the refusals this encoder adds to the pipeline's own.
inline constexpr int WSQ_E_IMAGE_SIZE = -95;      // width or height outside 81..32767
inline constexpr int WSQ_E_BITRATE = -96;         // bit rate not a finite number (the exported function: not in
                                                  // WSQ_MIN_BITRATE..WSQ_MAX_BITRATE)
inline constexpr int WSQ_E_COEFF_RANGE = -97;     // a quantized value does not fit 16 bits

}  // namespace qvd::wsq
