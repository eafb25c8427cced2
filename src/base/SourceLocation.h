#pragma once

namespace tarvel {

// Where a failure was raised. Taken as a defaulted argument so that it names
// the caller; the builtins work with g++ 12 and clang 14 alike, which
// std::source_location does not.
struct SourceLocation {
  static constexpr SourceLocation Current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    return SourceLocation{file, line, function};
  }

  const char* file = "";
  int line = 0;
  const char* function = "";
};

}  // namespace tarvel
