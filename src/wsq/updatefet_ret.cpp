/*
 * Sets a feature's value by linear search, replacing that of an existing name or appending a new
 * pair. Both strings are copied, and a null value is stored as null.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
char *dup_string(const char *s) {
  const size_t n = std::strlen(s) + 1;
  auto *d = static_cast<char *>(std::malloc(n));
  if (d != nullptr) std::memcpy(d, s, n);
  return d;
}
}  // namespace

int updatefet_ret(const char *feature, const char *value, NameValueList *fet) {
  int item = 0;
  while (item < fet->num && std::strcmp(fet->names[item], feature) != 0) ++item;

  if (item < fet->num) {
    std::free(fet->values[item]);
    // Cleared so that a null value or a failed copy leaves no freed pointer for release_list to
    // free again.
    fet->values[item] = nullptr;
    if (value == nullptr) return 0;
    if ((fet->values[item] = dup_string(value)) == nullptr) {
      std::fprintf(stderr, "ERROR : updatefet_ret : strdup : fet->values[]\n");
      return -2;
    }
    return 0;
  }

  if (fet->num >= fet->alloc) {
    NameValueList *grown = fet;
    // Adds a tenth, but at least ten slots: 50 becomes 60, 200 becomes 220.
    const int ret = reallocfet_ret(&grown, fet->alloc + std::max(fet->alloc / 10, 10));
    if (ret) return ret;
  }
  if ((fet->names[fet->num] = dup_string(feature)) == nullptr) {
    std::fprintf(stderr, "ERROR : updatefet_ret : strdup : fet->names[]\n");
    return -3;
  }
  if (value != nullptr) {
    if ((fet->values[fet->num] = dup_string(value)) == nullptr) {
      std::fprintf(stderr, "ERROR : updatefet_ret : strdup : fet->values[]\n");
      // The slot is not counted in num yet, so release_list would not free this name.
      std::free(fet->names[fet->num]);
      fet->names[fet->num] = nullptr;
      return -4;
    }
  }
  ++fet->num;
  return 0;
}

}  // namespace qvd::wsq
