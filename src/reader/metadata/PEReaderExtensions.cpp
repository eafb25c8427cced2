#include "reader/metadata/PEReaderExtensions.h"

#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

std::unique_ptr<MetadataReader> GetMetadataReader(PEReader* pe_reader, MetadataReaderOptions options,
                                                  const MetadataStringDecoder* decoder) {
  if (pe_reader == nullptr) Throw::ArgumentNull("peReader");
  // The view, so that a lazily copied block is read as the reader reaches it.
  return std::make_unique<MetadataReader>(pe_reader->GetMetadataContent(), options, decoder, pe_reader);
}

}  // namespace tarvel
