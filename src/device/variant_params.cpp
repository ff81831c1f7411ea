#include "device/variant_params.h"

namespace qvd {

namespace {

// The fixed parameters of the variants whose geometry the table gives.
struct TableRow {
  int rawWidth, rawHeight, imageWidth, imageHeight, cropLeft, cropTop, cropWidth, cropHeight;
  int outputResize;
  bool setsOutputSize;  // 31 and 41 keep outputWidth and outputHeight
  std::uint8_t useReferenceFrame;
  int correctionGain;
  float keystoneTop, keystoneBottom;
};

constexpr TableRow kRow3141 = {640, 480, 316, 354, 75, 55, 502, 380, 0, false, 1, 265, 1.03f, 0.98f};
constexpr TableRow kRow33 = {1280, 720, 276, 335, 210, 10, 858, 706, 0, true, 0, 256, 1.02f, 0.975f};
constexpr TableRow kRow52 = {1280, 720, 276, 326, 210, 16, 858, 682, 1, true, 0, 256, 1.03f, 0.97f};

void applyRow(const TableRow& r, VariantParams& p) {
  p.rawWidth = r.rawWidth;
  p.rawHeight = r.rawHeight;
  p.imageWidth = r.imageWidth;
  p.imageHeight = r.imageHeight;
  p.cropLeft = r.cropLeft;
  p.cropTop = r.cropTop;
  p.cropWidth = r.cropWidth;
  p.cropHeight = r.cropHeight;
  p.outputResize = r.outputResize;
  if (r.setsOutputSize) {
    p.outputWidth = 316;
    p.outputHeight = 354;
  }
  p.useReferenceFrame = r.useReferenceFrame;
  p.correctionGain = r.correctionGain;
  p.correctionOffset = 0;
  p.keystoneTop = r.keystoneTop;
  p.keystoneBottom = r.keystoneBottom;
}

// Request codes: the 640 x 480 family and variant 33 answer the old set; 52,
// 53 and 54 the new set, with a pre-start request.
void applyRequests(bool newFamily, int configLength, VariantParams& p) {
  p.configRequest = newFamily ? 190 : 174;
  p.configValue = newFamily ? 0x1F00 : 0;
  p.configLength = configLength;
  p.startRequest = newFamily ? 188 : 170;
  p.preStartRequest = newFamily ? 187 : kNoRequest;
  p.stopRequest = newFamily ? 189 : 173;
}

}  // namespace

void applyVariantParams(VariantCode variant, VariantParams& p) {
  switch (variant) {
    case 31:
    case 41:
      applyRow(kRow3141, p);
      applyRequests(false, 81, p);
      break;
    case 33:
      applyRow(kRow33, p);
      applyRequests(false, 81, p);
      break;
    case 52:
      applyRow(kRow52, p);
      applyRequests(true, 111, p);
      break;
    case 53:
    case 54:  // geometry and constants come from the record
      applyRequests(true, 239, p);
      break;
    default:
      break;
  }
}

bool VariantParams::geometryUsable() const {
  constexpr int kMaxSide = 8192;  // far beyond any sensor; keeps sizes within int
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (!in(rawWidth, 1, kMaxSide) || !in(rawHeight, 1, kMaxSide)) return false;
  if (!in(imageWidth, 1, kMaxSide) || !in(imageHeight, 1, kMaxSide)) return false;
  if (!in(cropWidth, 1, kMaxSide) || !in(cropHeight, 1, kMaxSide)) return false;
  if (cropLeft < 0 || cropTop < 0 || cropLeft > rawWidth - cropWidth || cropTop > rawHeight - cropHeight) return false;
  if (outputResize == 1 && (!in(outputWidth, 1, kMaxSide) || !in(outputHeight, 1, kMaxSide))) return false;
  // The keystone scale divides by these and must stay finite and positive.
  if (!(keystoneTop > 0.0f && keystoneTop < 100.0f) || !(keystoneBottom > 0.0f && keystoneBottom < 100.0f)) return false;
  return true;
}

}  // namespace qvd
