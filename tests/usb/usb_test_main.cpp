/*
 * Runs the GoogleTest suite only in the process under the preload library.
 */
#include <gtest/gtest.h>

#include "preload_rerun.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (!qvdtest::underPreload(argv, exitCode)) return exitCode;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
