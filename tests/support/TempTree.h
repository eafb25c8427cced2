#pragma once

// A temporary folder tree built by a test and removed with it.

#include <string>
#include <string_view>
#include <vector>

namespace tarvel::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Absolute path of the tree's root, without a trailing '/'.
  const std::string& Root() const { return root_; }
  // Root() + "/" + relative.
  std::string Path(std::string_view relative) const;

  // Each creates missing parent folders first and returns *this.
  TempTree& Touch(std::string_view relative, std::string_view content = {});
  TempTree& MakeFolders(std::string_view relative);
  TempTree& Symlink(std::string_view relative, std::string_view target);
  TempTree& MakeFifo(std::string_view relative);
  TempTree& SetMode(std::string_view relative, unsigned mode);
  // A file below a chain of folders, made one name at a time relative to
  // the folder above (POSIX only), so the whole path may exceed PATH_MAX.
  TempTree& TouchBelow(const std::vector<std::string>& folders, std::string_view name, std::string_view content);

 private:
  void MakeParents(std::string_view relative);
  std::string root_;
};

}  // namespace tarvel::testing
