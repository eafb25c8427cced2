// The path rules that both ports share, written with the port's separators.

#include "platform/Path.h"

namespace tarvel::platform {

NativeString JoinPath(NativeStringView first, NativeStringView second) {
  NativeString joined(first);
  AppendPath(joined, second);
  return joined;
}

void AppendPath(NativeString& path, NativeStringView part) {
  if (!path.empty() && !part.empty() && !IsDirectorySeparator(path.back()) && !IsDirectorySeparator(part.front())) {
    path += PreferredSeparator();
  }
  path += part;
}

}  // namespace tarvel::platform
