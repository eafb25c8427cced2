#pragma once

// What the fuzz targets share: the libFuzzer entry point, and the rule that
// a failure the tool would not survive is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "base/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tarvel::fuzz {

// Ends the run the way libFuzzer records a crash, with what was found.
[[noreturn]] inline void Finding(const char* kind, const char* message) {
  std::fprintf(stderr, "==tarvel fuzz finding== %s: %s\n", kind, message);
  std::fflush(stderr);
  std::abort();
}

// Runs one input. Any failure that leaves the body, of the tool's kinds or
// of the standard library (std::bad_alloc, std::length_error, ...), is a
// finding: each target catches inside the body exactly the kinds the tool
// survives at that point.
template <typename Body>
int RunInput(Body&& body) {
  try {
    body();
  } catch (const Exception& failure) {
    Finding(failure.KindName(), failure.Message().c_str());
  } catch (const std::exception& failure) {
    Finding(typeid(failure).name(), failure.what());
  } catch (...) {
    Finding("unknown exception", "");
  }
  return 0;
}

// Runs one read that malformed bytes may fail: the tool reports a
// BadImageFormatException for the file and goes on. Anything else passes.
template <typename Read>
void TolerateMalformed(Read&& read) {
  try {
    read();
  } catch (const BadImageFormatException&) {
  }
}

// Checks a property of a result; a false one is a finding.
inline void Require(bool holds, const char* what) {
  if (!holds) Finding("broken property", what);
}

}  // namespace tarvel::fuzz
