#pragma once

// Synthetic Windows Runtime metadata for the projection tests: the table
// numbers and coded values they use, and a builder that adds rows table by
// table.

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"

namespace tarvel::testing {

using namespace ::tarvel::testing::tables;

constexpr std::string_view kWinRT = "WindowsRuntime 1.4";
constexpr std::string_view kManagedWinRT = "WindowsRuntime 1.4;CLR v4.0.30319";

// Windows Runtime metadata with its AssemblyRef "mscorlib"; tables are
// filled row by row and each adder returns the new row's number.
class WinRTBuilder {
 public:
  explicit WinRTBuilder(std::string_view version = kWinRT) {
    builder_.Version(version);
    Add(kAssemblyRef, {1, 0, 0, 0, 0, 0, String("mscorlib"), 0, 0});
  }

  uint32_t String(std::string_view text) { return static_cast<uint32_t>(builder_.AddString(text)); }
  uint32_t Blob(const std::vector<uint8_t>& value) { return static_cast<uint32_t>(builder_.AddBlob(value)); }

  uint32_t TypeRef(std::string_view namespace_name, std::string_view name, uint32_t scope = 0) {
    return Add(kTypeRef, {scope, String(name), String(namespace_name)});
  }
  uint32_t TypeDef(std::string_view namespace_name, std::string_view name, uint32_t flags = 0,
                   uint32_t method_list = 1) {
    return Add(kTypeDef, {flags, String(name), String(namespace_name), 0, 1, method_list});
  }
  uint32_t MethodDef() { return Add(kMethodDef, {0, 0, 0, 0, 0, 1}); }
  uint32_t MemberRef(uint32_t parent) { return Add(kMemberRef, {parent, String(".ctor"), 0}); }
  uint32_t TypeSpec(const std::vector<uint8_t>& signature) { return Add(kTypeSpec, {Blob(signature)}); }
  uint32_t ModuleRef() { return Add(kModuleRef, {0}); }
  uint32_t Assembly(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
    return Add(kAssembly, {0x8004, major, minor, build, revision, 0, 0, String("Sample"), 0});
  }
  // Rows are to be added in Parent order.
  uint32_t CustomAttribute(uint32_t parent, uint32_t constructor, uint32_t value = 0) {
    return Add(kCustomAttribute, {parent, constructor, value});
  }

  BuiltMetadata Build() {
    for (const auto& [table, rows] : rows_) builder_.Rows(table, rows);
    return builder_.Build();
  }

 private:
  uint32_t Add(int table, std::vector<uint32_t> row) {
    rows_[table].push_back(std::move(row));
    return static_cast<uint32_t>(rows_[table].size());
  }

  MetadataBuilder builder_;
  std::map<int, std::vector<std::vector<uint32_t>>> rows_;
};

}  // namespace tarvel::testing
