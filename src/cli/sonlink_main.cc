/*
 * Passes the arguments and run_sonlink to run_main, returning its result.
 */
#include "cli/sonlink_entry.h"
#include "io/process.h"

int main(int argc, char** argv) {
  return sonlink::run_main(argc, argv, sonlink::run_sonlink);
}
