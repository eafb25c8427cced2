#pragma once

// The failure kinds. Each carries its English message and the place where it
// was raised; the kinds nest as their names suggest (a FileNotFoundException
// is an IOException, an ArgumentNullException is an ArgumentException).

#include <exception>
#include <string>
#include <string_view>

#include "base/SourceLocation.h"

namespace tarvel {

// The base of every failure kind: an English message and where it was
// raised.
class Exception : public std::exception {
 public:
  // A failure with its message, raised at `where`.
  explicit Exception(std::string message, SourceLocation where = SourceLocation::Current())
      : message_(std::move(message)), where_(where) {}

  // The message.
  const char* what() const noexcept override { return message_.c_str(); }
  // The message, in English.
  const std::string& Message() const noexcept { return message_; }
  // Where the failure was raised: file, line and function.
  const SourceLocation& Where() const noexcept { return where_; }
  // The kind's name, such as "BadImageFormatException".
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

// A failure of the system or the runtime; the base of the kinds below.
TARVEL_FAILURE_KIND(SystemException, Exception);
// A malformed image: the file's content breaks the PE/COFF or ECMA-335 rules.
TARVEL_FAILURE_KIND(BadImageFormatException, SystemException);
// A handle converted to a table it does not name.
TARVEL_FAILURE_KIND(InvalidCastException, SystemException);
// A failure to read a file or a stream, or a file cut short while it was read.
TARVEL_FAILURE_KIND(IOException, SystemException);
// The file does not exist.
TARVEL_FAILURE_KIND(FileNotFoundException, IOException);
// A folder on the path does not exist.
TARVEL_FAILURE_KIND(DirectoryNotFoundException, IOException);
// Access to a file or folder was refused.
TARVEL_FAILURE_KIND(UnauthorizedAccessException, SystemException);
// An argument that the operation does not take.
TARVEL_FAILURE_KIND(ArgumentException, SystemException);
// A null argument where one is required.
TARVEL_FAILURE_KIND(ArgumentNullException, ArgumentException);
// An argument outside the range the operation takes.
TARVEL_FAILURE_KIND(ArgumentOutOfRangeException, ArgumentException);
// An index outside its table or list.
TARVEL_FAILURE_KIND(IndexOutOfRangeException, SystemException);
// An operation that the object's state does not allow (such as an assembly's definition asked of a module).
TARVEL_FAILURE_KIND(InvalidOperationException, SystemException);
// An operation on an object that was disposed of.
TARVEL_FAILURE_KIND(ObjectDisposedException, InvalidOperationException);
// A value too large for its type (such as a negative stream count).
TARVEL_FAILURE_KIND(OverflowException, SystemException);
// An operation the object does not support.
TARVEL_FAILURE_KIND(NotSupportedException, SystemException);

#undef TARVEL_FAILURE_KIND

// The name of the parameter that an argument failure names ("peStream"): a
// type of its own, so that it is not passed where the message goes.
class ParameterName {
 public:
  // The name as the parameter is spelled.
  constexpr explicit ParameterName(std::string_view text) noexcept : text_(text) {}
  // The name; empty for a failure that names no parameter.
  constexpr std::string_view Text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// The platform's standard texts for the argument and disposal kinds: the
// message with the parameter's name, as ArgumentException gives it.
std::string ArgumentMessage(std::string_view message, ParameterName parameter);
// The text of an ArgumentNullException for the parameter.
std::string ArgumentNullMessage(std::string_view parameter_name);
// The text of an ArgumentOutOfRangeException for the parameter.
std::string ArgumentOutOfRangeMessage(std::string_view parameter_name);
// The text of an ObjectDisposedException for the object.
std::string ObjectDisposedMessage(std::string_view object_name);

}  // namespace tarvel
