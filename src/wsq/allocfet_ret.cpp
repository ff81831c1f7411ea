/*
 * Allocates an empty name/value list with room for numfeatures pairs; each failing allocation has
 * its own return code and frees what was obtained before it.
 */
#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

int allocfet_ret(NameValueList **ofet, int numfeatures) {
  auto *fet = static_cast<NameValueList *>(std::malloc(sizeof(NameValueList)));
  if (fet == nullptr) {
    std::fprintf(stderr, "ERROR : allocfet_ret : malloc : fet\n");
    return -2;
  }
  fet->names = static_cast<char **>(std::calloc(static_cast<size_t>(numfeatures), sizeof(char *)));
  if (fet->names == nullptr) {
    std::fprintf(stderr, "ERROR : allocfet_ret : calloc : fet->names\n");
    std::free(fet);
    return -3;
  }
  fet->values = static_cast<char **>(std::calloc(static_cast<size_t>(numfeatures), sizeof(char *)));
  if (fet->values == nullptr) {
    std::fprintf(stderr, "ERROR : allocfet_ret : calloc : fet->values\n");
    std::free(fet->names);
    std::free(fet);
    return -4;
  }
  // Nothing can fail from here on. *ofet is set only now, so a failed call leaves the caller's
  // pointer unchanged.
  fet->alloc = numfeatures;
  fet->num = 0;
  *ofet = fet;
  return 0;
}

}  // namespace qvd::wsq
