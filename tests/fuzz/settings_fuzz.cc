// libFuzzer target: the settings file parser on arbitrary file contents.
// The suffix it yields must never be empty and always carry the marker.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/sonlink-fuzz-settings-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen("sonlink.ini", "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  const std::string suffix = sonlink::load_output_suffix("SONLINK.EXE", true);
  if (suffix.empty()) std::abort();
  if (suffix.find("SONLINK") == std::string::npos && suffix.find("sonlink") == std::string::npos) {
    std::abort();
  }
  return 0;
}
