/*
 * Hands the argument list to run_sonlink and returns its exit status.
 */
#include "cli/sonlink_entry.h"

int main(int argc, char** argv) {
  return sonlink::run_sonlink(argc, argv);
}
