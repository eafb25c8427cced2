/*
 * Helpers shared by the metadata tests: they build a reader over BuiltMetadata and turn a failure
 * into one string, so that a test can compare exception kind and message at once.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "reader/metadata/MetadataReader.h"
#include "support/MetadataBuilder.h"

namespace tarvel::testing {

// "KindName: message" of the failure the action raises, or "ok".
inline std::string FailureOf(const std::function<void()>& action) {
  // Only Exception and its subclasses become text; anything else escapes to the test framework.
  try {
    action();
  } catch (const Exception& failure) {
    return std::string(failure.KindName()) + ": " + failure.Message();
  }
  return "ok";
}

inline std::unique_ptr<MetadataReader> Read(const BuiltMetadata& metadata,
                                            MetadataReaderOptions options = MetadataReaderOptions::ProjectWinRT) {
  // The reader receives a bare pointer and a size, so keep the metadata alive while using it.
  return std::make_unique<MetadataReader>(metadata.data(), metadata.size(), options);
}

inline std::string ConstructionFailure(const BuiltMetadata& metadata,
                                       MetadataReaderOptions options = MetadataReaderOptions::ProjectWinRT) {
  return FailureOf([&] { Read(metadata, options); });
}

inline std::string Bad(const std::string& message) { return "BadImageFormatException: " + message; }

}  // namespace tarvel::testing
