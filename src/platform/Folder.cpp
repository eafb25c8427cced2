#include "platform/Folder.h"

#include <utility>
#include <vector>

#include "platform/Path.h"

namespace tarvel::platform {

FolderPath::~FolderPath() {
  // While this path holds the last reference to its parent, take the
  // parent's own parent first, so that each release ends here.
  std::shared_ptr<const FolderPath> parent = std::move(parent_);
  while (parent && parent.use_count() == 1) {
    std::shared_ptr<const FolderPath> next = std::move(parent->parent_);
    parent = std::move(next);
  }
}

template <typename Visit>
void FolderPath::ForEachUpward(Visit visit) const {
  for (const FolderPath* link = this; link != nullptr; link = link->parent_.get()) visit(*link);
}

NativeString FolderPath::Absolute() const {
  std::vector<const NativeString*> names;
  size_t length = 0;
  ForEachUpward([&](const FolderPath& link) {
    names.push_back(&link.name_);
    length += link.name_.size() + 1;
  });
  NativeString path;
  path.reserve(length);
  for (auto name = names.rbegin(); name != names.rend(); ++name) AppendPath(path, **name);
  return path;
}

void FolderPath::AppendBelowStart(NativeString& path) const {
  std::vector<const NativeString*> names;
  size_t length = path.size();
  ForEachUpward([&](const FolderPath& link) {
    if (link.parent_ == nullptr) return;
    names.push_back(&link.name_);
    length += link.name_.size() + 1;
  });
  path.reserve(length);
  for (auto name = names.rbegin(); name != names.rend(); ++name) AppendPath(path, **name);
}

FolderOpenStatus Folder::Open(NativeStringView absolute_path, std::unique_ptr<Folder>& folder) {
  return Open(std::make_shared<const FolderPath>(NativeString(absolute_path)), folder);
}

}  // namespace tarvel::platform
