#pragma once

// The ECMA-335 numbers the tests build metadata with, written once: table
// numbers (II.22), the tags of the coded indexes they use (II.24.2.6) and
// the coded values made of them.

#include <cstdint>

namespace tarvel::testing::tables {

inline constexpr int kModule = 0x00, kTypeRef = 0x01, kTypeDef = 0x02, kFieldPtr = 0x03, kField = 0x04,
                     kMethodPtr = 0x05, kMethodDef = 0x06, kParamPtr = 0x07, kParam = 0x08, kInterfaceImpl = 0x09,
                     kMemberRef = 0x0A, kConstant = 0x0B, kCustomAttribute = 0x0C, kEventMap = 0x12, kEventPtr = 0x13,
                     kEvent = 0x14, kPropertyMap = 0x15, kPropertyPtr = 0x16, kProperty = 0x17, kModuleRef = 0x1A,
                     kTypeSpec = 0x1B, kEncLog = 0x1E, kEncMap = 0x1F, kAssembly = 0x20, kAssemblyOS = 0x22,
                     kAssemblyRef = 0x23, kNestedClass = 0x29, kGenericParam = 0x2A, kDocument = 0x30,
                     kMethodDebugInformation = 0x31, kLocalScope = 0x32, kStateMachineMethod = 0x36,
                     kCustomDebugInformation = 0x37;

// HasCustomAttribute tags.
inline constexpr int kTypeDefTag = 3, kAssemblyTag = 14;
// MemberRefParent tags.
inline constexpr int kParentTypeDef = 0, kParentTypeRef = 1, kParentModuleRef = 2, kParentTypeSpec = 4;

inline constexpr uint32_t HasCustomAttribute(int tag, uint32_t row) { return row << 5 | static_cast<uint32_t>(tag); }
inline constexpr uint32_t MemberRefParent(int tag, uint32_t row) { return row << 3 | static_cast<uint32_t>(tag); }
// CustomAttributeType values.
inline constexpr uint32_t ConstructorMethodDef(uint32_t row) { return row << 3 | 2; }
inline constexpr uint32_t ConstructorMemberRef(uint32_t row) { return row << 3 | 3; }
// A ResolutionScope value naming a TypeRef.
inline constexpr uint32_t ScopeTypeRef(uint32_t row) { return row << 2 | 3; }

}  // namespace tarvel::testing::tables
