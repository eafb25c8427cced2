#include "info/JsonLines.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tarvel::info {

namespace {

using Json = nlohmann::ordered_json;
using Kind = AssemblyDescription::Kind;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the start of `bytes`, or 0.
size_t WellFormedLength(std::string_view bytes) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = at(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

// Lower-case hexadecimal, two digits a byte.
template <typename Bytes>
std::string Hex(const Bytes& bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto unit : bytes) {
    const auto byte = static_cast<uint8_t>(unit);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::string VersionText(const AssemblyVersion& version) {
  return std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' + std::to_string(version.build) +
         '.' + std::to_string(version.revision);
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kAssembly:
      return "assembly";
    case Kind::kModule:
      return "module";
    case Kind::kNativeImage:
      return "native";
    case Kind::kNotAnImage:
      return "not-an-image";
    case Kind::kMalformed:
      break;
  }
  return "malformed";
}

Json PathObject(std::string_view path) {
  Json object;
  const std::string shown = ReplaceInvalidUtf8(path);
  object["path"] = shown;
  if (shown != path) object["path_hex"] = Hex(path);
  return object;
}

// One line: the object in UTF-8, any ill-formed text that the metadata
// holds written as U+FFFD, then LF.
std::string Line(const Json& object) {
  std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  return line;
}

void AddPEFields(Json& object, const AssemblyDescription& description) {
  object["format"] = description.pe32_plus ? "PE32+" : "PE32";
  object["machine"] = description.machine;
  object["subsystem"] = description.subsystem;
  object["dll"] = description.dll;
}

void AddCliFields(Json& object, const AssemblyDescription& description) {
  object["runtime_version"] =
      std::to_string(description.runtime_major) + '.' + std::to_string(description.runtime_minor);
  object["clr_flags"] = description.clr_flags;
  object["il_only"] = description.HasClrFlag(clr_flags::kIlOnly);
  object["requires_32bit"] = description.HasClrFlag(clr_flags::k32BitRequired);
  object["prefers_32bit"] = description.HasClrFlag(clr_flags::k32BitPreferred);
  object["strong_name_signed"] = description.HasClrFlag(clr_flags::kStrongNameSigned);
  object["native_entry_point"] = description.HasClrFlag(clr_flags::kNativeEntryPoint);
  object["metadata_version"] = description.metadata_version;
  object["module_name"] = description.module_name;
}

void AddAssemblyFields(Json& object, const AssemblyDescription& description) {
  object["name"] = description.name;
  object["version"] = VersionText(description.version);
  object["culture"] = description.culture;
  object["flags"] = description.flags;
  object["public_key"] = Hex(description.public_key);
  object["public_key_token"] = description.public_key_token ? Json(Hex(*description.public_key_token)) : Json(nullptr);
  object["target_framework_attribute"] =
      description.target_framework_attribute ? Json(*description.target_framework_attribute) : Json(nullptr);
  object["framework"] = description.framework;
  Json references = Json::array();
  for (const AssemblyReferenceDescription& reference : description.references) {
    Json entry;
    entry["name"] = reference.name;
    entry["version"] = VersionText(reference.version);
    entry["culture"] = reference.culture;
    entry["flags"] = reference.flags;
    entry["public_key_or_token"] = Hex(reference.public_key_or_token);
    references.push_back(std::move(entry));
  }
  object["references"] = std::move(references);
}

}  // namespace

std::string ReplaceInvalidUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t length = WellFormedLength(bytes);
    if (length == 0) {
      text += kReplacementCharacter;
      bytes.remove_prefix(1);
    } else {
      text += bytes.substr(0, length);
      bytes.remove_prefix(length);
    }
  }
  return text;
}

std::string DescriptionLine(std::string_view path, const AssemblyDescription& description) {
  Json object = PathObject(path);
  object["kind"] = KindName(description.kind);
  switch (description.kind) {
    case Kind::kMalformed:
      object["message"] = description.message;
      break;
    case Kind::kNotAnImage:
      break;
    case Kind::kNativeImage:
      AddPEFields(object, description);
      break;
    case Kind::kModule:
      AddPEFields(object, description);
      AddCliFields(object, description);
      break;
    case Kind::kAssembly:
      AddPEFields(object, description);
      AddCliFields(object, description);
      AddAssemblyFields(object, description);
      break;
  }
  return Line(object);
}

std::string ErrorLine(std::string_view path, std::string_view error) {
  Json object = PathObject(path);
  object["error"] = error;
  return Line(object);
}

}  // namespace tarvel::info
