// Which pages of an assembly's metadata block the reader touches, against
// the pages the inspection has to read. The block is copied into memory laid
// out as a mapping of the file would be (same offset within the first page)
// and protected; each first read of a page faults once, is recorded and made
// readable. The reader then runs as `tarvel` runs it: construction, the
// attribute walk for TargetFrameworkAttribute, the Assembly row.
//
// Required: the root and stream headers, the table header, the
// CustomAttribute Type column of every row the walk visits, the MemberRef
// Class and TypeRef TypeName of each constructor, the compared #Strings
// bytes, the matching row's Value column and its #Blob value, and the
// Assembly row's version. Each touched page is named after the structures
// it holds, so a page read beyond these shows where it comes from.
//
// Usage: tarvel_pages FILE...   Linux only; a measuring tool, not product code.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "inspect/Inspection.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/TableLayout.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"

namespace {

constexpr size_t kPage = 4096;

// Fault state, shared with the signal handler.
uint8_t* g_region = nullptr;
size_t g_region_size = 0;
std::vector<uint8_t>* g_touched = nullptr;  // 0: not yet, else the phase + 1
uint8_t g_phase = 0;

void OnFault(int, siginfo_t* info, void*) {
  auto* address = static_cast<uint8_t*>(info->si_addr);
  if (address < g_region || address >= g_region + g_region_size) {
    signal(SIGSEGV, SIG_DFL);  // a real fault: let it happen again, unhandled
    return;
  }
  const size_t page = static_cast<size_t>(address - g_region) / kPage;
  (*g_touched)[page] = static_cast<uint8_t>(g_phase + 1);
  mprotect(g_region + page * kPage, kPage, PROT_READ);
}

std::vector<uint8_t> ReadWholeFile(const char* path) {
  std::vector<uint8_t> bytes;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat info;
  if (fstat(fd, &info) == 0) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
  }
  close(fd);
  return bytes;
}

uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct Range {
  size_t begin, end;  // offsets in the region
  std::string name;
};

class Pages {
 public:
  explicit Pages(size_t count) : required_(count) {}
  void Require(size_t begin, size_t length) {
    for (size_t page = begin / kPage; page < required_.size() && page <= (begin + length - 1) / kPage; ++page) {
      required_[page] = 1;
    }
  }
  bool Required(size_t page) const { return required_[page] != 0; }

 private:
  std::vector<uint8_t> required_;
};

int Inspect(const char* path) {
  const std::vector<uint8_t> file = ReadWholeFile(path);
  if (file.empty()) {
    std::fprintf(stderr, "%s: cannot read\n", path);
    return 1;
  }
  int32_t start = 0;
  int32_t size = 0;
  try {
    tarvel::ReadOnlyUnmanagedMemoryStream stream(file.data(), static_cast<int32_t>(file.size()));
    tarvel::PEReader pe_reader(&stream);
    start = pe_reader.GetPEHeaders().MetadataStartOffset();
    size = pe_reader.GetPEHeaders().MetadataSize();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", path, failure.what());
    return 1;
  }
  if (size <= 0 || static_cast<size_t>(start) + static_cast<size_t>(size) > file.size()) {
    std::fprintf(stderr, "%s: no metadata\n", path);
    return 1;
  }

  // The block begins where a file mapping would put it within its page.
  const size_t lead = static_cast<size_t>(start) % kPage;
  const size_t page_count = (lead + static_cast<size_t>(size) + kPage - 1) / kPage;
  g_region_size = page_count * kPage;
  g_region =
      static_cast<uint8_t*>(mmap(nullptr, g_region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (g_region == MAP_FAILED) return 1;
  std::memcpy(g_region + lead, file.data() + start, static_cast<size_t>(size));
  std::vector<uint8_t> touched(page_count);
  g_touched = &touched;
  mprotect(g_region, g_region_size, PROT_NONE);

  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);

  const uint8_t* metadata = g_region + lead;
  std::string outcome;
  bool has_reader = false;
  int32_t attribute_row = 0;
  {
    g_phase = 0;
    try {
      tarvel::MetadataReader reader(metadata, size, tarvel::MetadataReaderOptions::ProjectWinRT, nullptr);
      has_reader = true;
      g_phase = 1;
      const auto value = tarvel::GetAttributeValue(reader, "TargetFrameworkAttribute");
      outcome = value ? "TargetFrameworkAttribute found" : "no TargetFrameworkAttribute";
      g_phase = 2;
      if (reader.IsAssembly()) (void)reader.GetAssemblyDefinition().GetVersion();
    } catch (const std::exception& failure) {
      outcome = std::string("failed: ") + failure.what();
    }
  }
  signal(SIGSEGV, SIG_DFL);
  mprotect(g_region, g_region_size, PROT_READ);

  // What the rules require, worked out from the same bytes afterwards.
  Pages pages(page_count);
  std::vector<Range> ranges;
  const uint8_t* m = file.data() + start;
  const uint32_t version_length = Load32(m + 12);
  size_t at = 16 + version_length;
  const uint16_t stream_count = static_cast<uint16_t>(m[at + 2] | m[at + 3] << 8);
  at += 4;
  size_t tables_offset = 0;
  for (uint16_t i = 0; i < stream_count && at + 8 < static_cast<size_t>(size); ++i) {
    const uint32_t offset = Load32(m + at);
    const uint32_t length = Load32(m + at + 4);
    std::string name(reinterpret_cast<const char*>(m + at + 8));
    at += 8 + (name.size() + 4) / 4 * 4;
    ranges.push_back({lead + offset, lead + offset + length, name});
    if (name == "#~" || name == "#-") tables_offset = offset;
  }
  pages.Require(lead, at);
  ranges.push_back({lead, lead + at, "root and stream headers"});
  if (has_reader) {
    tarvel::MetadataReader reader(metadata, size, tarvel::MetadataReaderOptions::ProjectWinRT, nullptr);
    const uint64_t present = Load32(m + tables_offset + 8) | uint64_t{Load32(m + tables_offset + 12)} << 32;
    pages.Require(lead + tables_offset, 24 + 4 * static_cast<size_t>(__builtin_popcountll(present)));
    const auto offset_of = [&](const uint8_t* p) { return static_cast<size_t>(p - g_region); };
    for (int number = 0; number <= 0x37; ++number) {
      const tarvel::TableReader& table = reader.GetTable(static_cast<tarvel::TableIndex>(number));
      if (table.Block().Length() == 0) continue;
      const size_t begin = offset_of(table.Block().Pointer());
      ranges.push_back({begin, begin + static_cast<size_t>(table.Block().Length()),
                        std::string(tarvel::GetTableDescription(number).name)});
    }
    const auto require_column = [&](tarvel::TableIndex index, int32_t row, tarvel::TableColumn column) {
      const tarvel::TableReader& table = reader.GetTable(index);
      pages.Require(offset_of(table.Block().Pointer()) +
                        static_cast<size_t>((row - 1) * table.RowSize() + table.ColumnOffset(column)),
                    static_cast<size_t>(table.ColumnWidth(column)));
    };
    const auto attributes = reader.CustomAttributeTable();
    const size_t strings_begin = offset_of(reader.StringHeap().Block().Pointer());
    std::set<int32_t> member_refs;
    for (int32_t position = 1; position <= attributes.NumberOfRows(); ++position) {
      const int32_t row = attributes.RowAtPosition(position);
      require_column(tarvel::TableIndex::CustomAttribute, row, tarvel::CustomAttributeTableReader::kType);
      const tarvel::EntityHandle constructor = attributes.GetConstructor(row);
      if (constructor.Kind() != tarvel::TableIndex::MemberRef) continue;
      if (!member_refs.insert(constructor.RowId()).second) continue;
      require_column(tarvel::TableIndex::MemberRef, constructor.RowId(), tarvel::MemberRefTableReader::kClass);
      const tarvel::EntityHandle parent = reader.MemberRefTable().GetClass(constructor.RowId());
      if (parent.Kind() != tarvel::TableIndex::TypeRef) continue;
      require_column(tarvel::TableIndex::TypeRef, parent.RowId(), tarvel::TypeRefTableReader::kTypeName);
      const int32_t name = reader.TypeRefTable().GetName(parent.RowId()).Offset();
      const char* text = reinterpret_cast<const char*>(reader.StringHeap().Block().Pointer()) + name;
      // The comparison stops at the first difference or after the name's NUL.
      size_t compared = 1;
      const std::string_view wanted = "TargetFrameworkAttribute";
      while (compared <= wanted.size() && text[compared - 1] == wanted[compared - 1]) ++compared;
      pages.Require(strings_begin + static_cast<size_t>(name), compared);
      if (compared == wanted.size() + 1 && text[wanted.size()] == '\0') {
        attribute_row = row;
        break;
      }
    }
    if (attribute_row != 0) {
      require_column(tarvel::TableIndex::CustomAttribute, attribute_row, tarvel::CustomAttributeTableReader::kValue);
      const int32_t blob = static_cast<int32_t>(attributes.GetValue(attribute_row).Value() & 0x1FFFFFFF);
      const size_t blob_begin = offset_of(reader.BlobHeap().Block().Pointer()) + static_cast<size_t>(blob);
      const size_t blob_length = g_region[blob_begin];  // a value blob of under 128 bytes
      pages.Require(blob_begin, 1 + blob_length);
    }
    if (reader.IsAssembly())
      require_column(tarvel::TableIndex::Assembly, 1, tarvel::AssemblyTableReader::kMajorVersion);
  }

  size_t touched_count = 0;
  size_t required_touched = 0;
  size_t required_count = 0;
  size_t by_phase[3] = {};
  std::map<std::string, size_t> extra_by_structure;
  for (size_t page = 0; page < page_count; ++page) {
    if (pages.Required(page)) ++required_count;
    if (touched[page] == 0) continue;
    ++touched_count;
    ++by_phase[touched[page] - 1];
    if (pages.Required(page)) {
      ++required_touched;
      continue;
    }
    std::string names;
    for (const Range& range : ranges) {
      if (range.begin < (page + 1) * kPage && range.end > page * kPage)
        names += (names.empty() ? "" : "+") + range.name;
    }
    ++extra_by_structure[(names.empty() ? std::string("(between structures)") : names) + " (page " +
                         std::to_string(page) + ", phase " + std::to_string(touched[page]) + ")"];
  }
  std::printf("%s: metadata %d bytes, %zu pages; %s\n", path, size, page_count, outcome.c_str());
  std::printf(
      "  touched %zu pages (construction %zu, attribute walk %zu, Assembly row %zu); required %zu, "
      "of them touched %zu; touched beyond the required %zu\n",
      touched_count, by_phase[0], by_phase[1], by_phase[2], required_count, required_touched,
      touched_count - required_touched);
  for (const auto& [names, count] : extra_by_structure) std::printf("    beyond: %zu in %s\n", count, names.c_str());
  munmap(g_region, g_region_size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarvel_pages FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) status |= Inspect(argv[i]);
  return status;
}
