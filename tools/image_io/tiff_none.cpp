// TIFF is read through libtiff, which the Windows build does not have.
#include "errors.h"
#include "image_codecs.h"

namespace qvdtool {

Image decodeTiff(const std::vector<std::uint8_t>&, const std::string& name) {
  throw ToolError(name + ": TIFF images are read by the Linux build only; convert it to PNG or PGM");
}

}  // namespace qvdtool
