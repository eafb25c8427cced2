#pragma once

// The failure kinds. Each carries its English message and the place where it
// was raised; the kinds nest as their names suggest (a FileNotFoundException
// is an IOException, an ArgumentNullException is an ArgumentException).

#include <exception>
#include <string>

#include "base/SourceLocation.h"

namespace tarvel {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, SourceLocation where = SourceLocation::Current())
      : message_(std::move(message)), where_(where) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  const SourceLocation& Where() const noexcept { return where_; }
  virtual const char* KindName() const noexcept = 0;

 private:
  std::string message_;
  SourceLocation where_;
};

// The arguments name a class and its base, where parentheses cannot stand.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TARVEL_FAILURE_KIND(Kind, Base)                                                  \
  class Kind : public Base {                                                             \
   public:                                                                               \
    explicit Kind(std::string message, SourceLocation where = SourceLocation::Current()) \
        : Base(std::move(message), where) {}                                             \
    const char* KindName() const noexcept override { return #Kind; }                     \
  }
// NOLINTEND(bugprone-macro-parentheses)

TARVEL_FAILURE_KIND(SystemException, Exception);
TARVEL_FAILURE_KIND(BadImageFormatException, SystemException);
TARVEL_FAILURE_KIND(InvalidCastException, SystemException);
TARVEL_FAILURE_KIND(IOException, SystemException);
TARVEL_FAILURE_KIND(FileNotFoundException, IOException);
TARVEL_FAILURE_KIND(DirectoryNotFoundException, IOException);
TARVEL_FAILURE_KIND(UnauthorizedAccessException, SystemException);
TARVEL_FAILURE_KIND(ArgumentException, SystemException);
TARVEL_FAILURE_KIND(ArgumentNullException, ArgumentException);
TARVEL_FAILURE_KIND(ArgumentOutOfRangeException, ArgumentException);
TARVEL_FAILURE_KIND(IndexOutOfRangeException, SystemException);
TARVEL_FAILURE_KIND(InvalidOperationException, SystemException);
TARVEL_FAILURE_KIND(ObjectDisposedException, InvalidOperationException);
TARVEL_FAILURE_KIND(OverflowException, SystemException);
TARVEL_FAILURE_KIND(NotSupportedException, SystemException);

#undef TARVEL_FAILURE_KIND

// The platform's standard texts for the argument and disposal kinds.
std::string ArgumentMessage(std::string_view message, std::string_view parameter_name);
std::string ArgumentNullMessage(std::string_view parameter_name);
std::string ArgumentOutOfRangeMessage(std::string_view parameter_name);
std::string ObjectDisposedMessage(std::string_view object_name);

}  // namespace tarvel
