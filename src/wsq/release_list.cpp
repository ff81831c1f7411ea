/*
 * Frees a list, its arrays and the strings below num; slots from num on must own nothing.
 */
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

void release_list(NameValueList *fet) {
  if (fet == nullptr) return;
  for (int i = 0; i < fet->num; ++i) {
    std::free(fet->names[i]);
    std::free(fet->values[i]);
  }
  std::free(fet->names);
  std::free(fet->values);
  std::free(fet);
}

}  // namespace qvd::wsq
