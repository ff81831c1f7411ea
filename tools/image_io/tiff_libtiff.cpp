// TIFF, read only, through libtiff: the published FVC images are TIFF.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "image_codecs.h"

namespace qvdtool {

namespace {

// The in-memory file that libtiff sees through the callbacks below. It only points at the caller's
// bytes, which must outlive the TIFF handle.
struct TiffSource {
  const std::vector<std::uint8_t>* bytes;
  toff_t pos = 0;
};

tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(h);
  const auto& b = *src->bytes;
  // tiffSeek sets no upper limit, so pos may lie beyond the end; without this test the subtraction
  // below would wrap.
  if (src->pos >= b.size()) return 0;
  const tmsize_t n = std::min<tmsize_t>(size, static_cast<tmsize_t>(b.size() - src->pos));
  std::memcpy(buf, b.data() + src->pos, static_cast<std::size_t>(n));
  src->pos += static_cast<toff_t>(n);
  return n;
}
// Reports failure, as the source is read only.
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->pos : src->bytes->size();
  src->pos = base + off;
  return src->pos;
}
// Nothing to release: the bytes belong to decodeTiff's caller.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->bytes->size(); }
// 0 tells libtiff that there is no mapping, so it reads through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

}  // namespace

Image decodeTiff(const std::vector<std::uint8_t>& b, const std::string& name) {
  // Null handlers keep libtiff from printing its own messages. The setting holds for the whole
  // process.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TiffSource src{&b};
  TIFF* tif = TIFFClientOpen(name.c_str(), "rm", &src, tiffRead, tiffWrite, tiffSeek, tiffClose,
                             tiffSize, tiffMap, tiffUnmap);
  if (!tif) throw ToolError(name + ": damaged TIFF file");
  // A missing size tag leaves 0 here, which checkSize rejects.
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  try {
    checkSize(static_cast<long>(w), static_cast<long>(h), name);
  } catch (...) {
    // The handle has no owner that closes it, so it is closed before the error goes on.
    TIFFClose(tif);
    throw;
  }
  // Resolution in inches or centimetres; no unit means an aspect ratio only.
  float xResolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  int ppi = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xResolution) == 1 && xResolution > 0 && xResolution < 100000) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH) ppi = static_cast<int>(xResolution + 0.5f);
    // 196.85 per centimetre times 2.54 is about 500.
    if (unit == RESUNIT_CENTIMETER) ppi = static_cast<int>(xResolution * 2.54f + 0.5f);
  }
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(w) * h);
  // libtiff converts the file's pixel layout to 32-bit RGBA. The orientation puts row 0 at the
  // top, as Image requires.
  const int ok = TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0);
  // Closed before the result is tested, so that both outcomes release the handle; rgba is our own
  // buffer and stays valid.
  TIFFClose(tif);
  if (!ok) throw ToolError(name + ": damaged or unsupported TIFF file");
  Image img{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(rgba.size())};
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    const std::uint32_t p = rgba[i];
    img.pixels[i] = luma(static_cast<int>(TIFFGetR(p)), static_cast<int>(TIFFGetG(p)), static_cast<int>(TIFFGetB(p)));
  }
  img.ppi = ppi;
  return img;
}

}  // namespace qvdtool
