#pragma once

namespace tarvel {

// Where a failure was raised. Taken as a defaulted argument so that it names
// the caller; the builtins work with g++ 12 and clang 14 alike, which
// std::source_location does not.
struct SourceLocation {
  // The caller's place.
  static constexpr SourceLocation Current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    return SourceLocation{file, line, function};
  }

  const char* file = "";      // the source file, relative to the project
  int line = 0;               // the line
  const char* function = "";  // the function
};

}  // namespace tarvel
