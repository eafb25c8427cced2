#pragma once

#include <memory>

#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataStringDecoder.h"

namespace tarvel {

class PEReader;

// A reader over the image's metadata block; the PEReader owns the bytes and
// must outlive the result. ArgumentNullException for "peReader"; the
// failures of GetMetadataBlock and of the MetadataReader constructor.
std::unique_ptr<MetadataReader> GetMetadataReader(PEReader* pe_reader,
                                                  MetadataReaderOptions options = MetadataReaderOptions::None,
                                                  const MetadataStringDecoder* decoder = nullptr);

}  // namespace tarvel
