/*
 * Passes the arguments and run_sonpart to run_main, returning its result.
 */
#include "cli/sonpart_entry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  return sonlink::platform::run_main(argc, argv, sonlink::run_sonpart);
}
