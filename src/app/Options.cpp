#include "app/Options.h"

namespace tarvel::app {

Options::Options(const std::vector<platform::NativeString>& arguments) {
  // Exact, case-sensitive matches only: "-D", "/d" and "-dr" are paths.
  for (const platform::NativeString& argument : arguments) {
    if (argument == platform::FromDisplayText("-d")) {
      Debug = true;
    } else if (argument == platform::FromDisplayText("-h")) {
      Help = true;
    } else if (argument == platform::FromDisplayText("-r")) {
      Recursive = true;
    } else if (!Path) {
      Path = argument;
    }
  }
}

}  // namespace tarvel::app
