/*
 * Grows a list's name and value arrays to newlen slots, keeping the entries; it never shrinks
 * them, and a null or zero-capacity list is replaced through *ofet.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wsq_internal.h"

namespace qvd::wsq {

int reallocfet_ret(NameValueList **ofet, int newlen) {
  NameValueList *fet = *ofet;
  if (fet == nullptr || fet->alloc == 0) {
    if (fet != nullptr) release_list(fet);
    return allocfet_ret(ofet, newlen);
  }
  if (newlen <= fet->alloc) return 0;
  const size_t old_n = static_cast<size_t>(fet->alloc);
  const size_t new_n = static_cast<size_t>(newlen);

  auto *names = static_cast<char **>(std::realloc(fet->names, new_n * sizeof(char *)));
  if (names == nullptr) {
    std::fprintf(stderr, "ERROR : reallocfet_ret : realloc : fet->names\n");
    return -2;
  }
  // Stored at once, since realloc may have freed the old block; if the values array then fails,
  // the list stays usable at its old capacity.
  fet->names = names;
  std::memset(fet->names + old_n, 0, (new_n - old_n) * sizeof(char *));

  auto *values = static_cast<char **>(std::realloc(fet->values, new_n * sizeof(char *)));
  if (values == nullptr) {
    // The system's own text has no line end here.
    std::fprintf(stderr, "ERROR : reallocfet_ret : realloc : fet->values");
    return -3;
  }
  fet->values = values;
  std::memset(fet->values + old_n, 0, (new_n - old_n) * sizeof(char *));
  // Raised last, so alloc never exceeds the size of either array.
  fet->alloc = newlen;
  return 0;
}

}  // namespace qvd::wsq
