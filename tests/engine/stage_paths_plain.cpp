// Built as the plain engine (no vector instructions, namespace iengine_plain).
#include "stage_paths_plain.h"

#include "stages.h"

namespace engine_test {

StageFields plainStageFields(int width, int height, const unsigned char* pixels) {
  const iengine::Extraction ex = iengine::extract({width, height, pixels});
  iengine::Grid<std::uint8_t> skeleton = iengine::binarise(ex.enhanced, ex.mask);
  iengine::thin(skeleton);
  return {ex.field.cos2.v, ex.field.sin2.v, ex.field.coherence.v, ex.field.contrast.v, ex.freq.period.v,
          ex.enhanced.v, skeleton.v};
}

}  // namespace engine_test
