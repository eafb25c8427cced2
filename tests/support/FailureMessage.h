#pragma once

// The message of the malformed-image failure an action raises, for tables
// of cases that compare messages. In namespace tarvel, beside the tests
// that use it: a tarvel::testing there would hide GoogleTest's own.

#include <functional>
#include <string>

#include "base/Exceptions.h"

namespace tarvel {

// The message, or "(no failure)" when the action raises nothing.
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const BadImageFormatException& failure) {
    return failure.Message();
  }
  return "(no failure)";
}

}  // namespace tarvel
