#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wsq_internal.h"

namespace qvd::wsq {

// 1 with a heap copy of the value (nullptr for a name without value), 0 when
// the name is absent.
int lookupfet(char **ovalue, const char *feature, const NameValueList *fet) {
  for (int item = 0; item < fet->num; ++item) {
    if (std::strcmp(fet->names[item], feature) != 0) continue;
    char *value = nullptr;
    if (fet->values[item] != nullptr) {
      const size_t n = std::strlen(fet->values[item]) + 1;
      value = static_cast<char *>(std::malloc(n));
      if (value == nullptr) {
        std::fprintf(stderr, "ERROR : lookupfet : strdup : value\n");
        return -2;
      }
      std::memcpy(value, fet->values[item], n);
    }
    *ovalue = value;
    return 1;
  }
  return 0;
}

}  // namespace qvd::wsq
