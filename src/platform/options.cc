// The command-line options, through the system library's getopt_long on
// every side: it permutes as GNU getopt does and honours POSIXLY_CORRECT
// (MinGW's plain getopt keeps the POSIX order, and so does musl's).
#include <getopt.h>

#include "platform/process.h"

namespace sonlink::platform {

int next_option(int argc, char** argv, const char* options,
                const std::vector<LongOption>& long_options) {
  std::vector<struct option> table;
  table.reserve(long_options.size() + 1);
  for (const LongOption& o : long_options)
    table.push_back(
        {o.name, o.takes_argument ? required_argument : no_argument, nullptr, o.letter});
  table.push_back({nullptr, 0, nullptr, 0});
  return getopt_long(argc, argv, options, table.data(), nullptr);
}

int next_operand_index() {
  return optind;
}

const char* option_argument() {
  return optarg;
}

}  // namespace sonlink::platform
