#pragma once

// A fresh folder under the system's temporary folder, for tests that need
// real files.

#include <filesystem>
#include <random>
#include <string>

namespace tarvel::testing {

inline std::filesystem::path MakeTempFolder() {
  std::random_device random;
  for (;;) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarvel-test-" + std::to_string(random()) + std::to_string(random()));
    if (std::filesystem::create_directory(folder)) return folder;
  }
}

}  // namespace tarvel::testing
