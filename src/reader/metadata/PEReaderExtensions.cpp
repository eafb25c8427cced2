#include "reader/metadata/PEReaderExtensions.h"

#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

std::unique_ptr<MetadataReader> GetMetadataReader(PEReader* pe_reader, MetadataReaderOptions options,
                                                  const MetadataStringDecoder* decoder) {
  if (pe_reader == nullptr) Throw::ArgumentNull("peReader");
  const PEMemoryBlock metadata = pe_reader->GetMetadataBlock();
  return std::make_unique<MetadataReader>(metadata.Pointer(), metadata.Length(), options, decoder, pe_reader);
}

}  // namespace tarvel
