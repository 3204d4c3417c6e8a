// Compiled by a test that expects it to fail: the file layer's headers give
// the layers above the platform's values, never its calls.
#include "io/file.h"

bool names_nothing(const sonlink::platform::FileId& id) {
  return id == sonlink::platform::FileId{} &&
         sonlink::platform::name_kind("x") == sonlink::platform::NameKind::none;
}
