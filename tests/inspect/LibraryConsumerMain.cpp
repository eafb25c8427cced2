// A program that uses the inspection as a library consumer does: its own
// main, no start-up of the tool's (SIGPIPE keeps its default action). For
// each path it prints the outcome's kind and text on standard output.
//   tarvel_library_consumer PATH...

#include <cstdio>

#include "inspect/Inspection.h"
#include "platform/NativeString.h"

int main(int argc, char** argv) {
  tarvel::FrameworkCache cache;
  for (int i = 1; i < argc; ++i) {
    const tarvel::InspectionOutcome outcome = tarvel::InspectFile(tarvel::platform::FromDisplayText(argv[i]), cache);
    std::printf("%d %s\n", static_cast<int>(outcome.kind), outcome.text.c_str());
  }
  return 0;
}
