#include "platform/ReadAhead.h"

#include "platform/ReadAheadTestHook.h"

// Windows keeps reading one file after another: nothing is hinted.

namespace tarvel::platform {

ReadAhead::ReadAhead() noexcept = default;

void ReadAhead::BeforeInspection(const Folder& /*folder*/) noexcept {}

void ReadAhead::BeforeInspection(const Folder& /*folder*/, const UpcomingFolders& /*upcoming*/) noexcept {}

void ReadAhead::Visit(void* /*context*/, NativeStringView /*name*/, uint64_t /*key*/) {}

void SetReadAheadAlwaysOn(bool /*always_on*/) noexcept {}

void SetFileHintedHook(FileHintedHook /*hook*/) noexcept {}

}  // namespace tarvel::platform
