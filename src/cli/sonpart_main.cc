#include "cli/sonpart_entry.h"

int main(int argc, char** argv) {
  return sonlink::run_sonpart(argc, argv);
}
