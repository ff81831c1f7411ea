// The plain engine's extraction stages, for holding the vector stages to them
// field by field.
#pragma once
#include <vector>

namespace engine_test {

// What the stages before the skeleton make of an image, as flat arrays.
struct StageFields {
  std::vector<float> cos2, sin2, coherence, contrast, period, enhanced;
  std::vector<unsigned char> skeleton;  // binarised and thinned
};

StageFields plainStageFields(int width, int height, const unsigned char* pixels);

}  // namespace engine_test
