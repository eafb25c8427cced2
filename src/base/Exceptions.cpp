/*
 * Builds the message texts of argument and disposal failures. The null and out-of-range texts both
 * go through ArgumentMessage, so the parameter suffix has one spelling.
 */
#include "base/Exceptions.h"

namespace tarvel {

std::string ArgumentMessage(std::string_view message, ParameterName parameter) {
  std::string text(message);
  // An empty name leaves the message bare; "Bad." with "path" gives "Bad. (Parameter 'path')".
  if (!parameter.Text().empty()) {
    text += " (Parameter '";
    text += parameter.Text();
    text += "')";
  }
  return text;
}

std::string ArgumentNullMessage(std::string_view parameter_name) {
  return ArgumentMessage("Value cannot be null.", ParameterName(parameter_name));
}

std::string ArgumentOutOfRangeMessage(std::string_view parameter_name) {
  return ArgumentMessage("Specified argument was out of the range of valid values.", ParameterName(parameter_name));
}

std::string ObjectDisposedMessage(std::string_view object_name) {
  std::string text = "Cannot access a disposed object.";
  if (!object_name.empty()) {
    text += "\r\nObject name: '";
    text += object_name;
    text += "'.";
  }
  return text;
}

}  // namespace tarvel
