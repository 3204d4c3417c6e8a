#include "cli/run_frame.h"

#include <exception>

#include "base/console.h"
#include "base/failure.h"
#include "cli/explorer.h"
#include "platform/process.h"

namespace sonlink {

int run_in_frame(const RunFrame& frame, int argc, char** argv) {
  platform::open_standard_descriptors();
  const bool alone = platform::alone_on_console();
  int status = 0;
  try {
    status = frame.run(argc, argv, alone);
  } catch (const Failure& failure) {
    print_failure(failure, frame.prefix);
    status = failure.status;
  } catch (const std::exception& exception) {
    // Whatever else went wrong is reported as a failure too, once the
    // operation has removed what it had begun.
    const Failure failure = failure_of(exception);
    print_failure(failure, frame.prefix);
    status = failure.status;
  }
  // Output that could not be written is a failure, even after success.
  finish_stdout(status, frame.prefix);
  if (alone) hold_window();
  return status;
}

}  // namespace sonlink
