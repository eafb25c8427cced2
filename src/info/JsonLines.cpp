#include "JsonLines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace tarvel::info {

namespace {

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

// Appends lower-case hexadecimal, two digits a byte.
template <typename Bytes>
void AppendHex(std::string& text, const Bytes& bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  for (const auto unit : bytes) {
    const auto byte = static_cast<uint8_t>(unit);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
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

// A field's name ("path", "kind"): a literal of this file, taken at compile
// time (the constructor is consteval), so that no text read from a file
// can stand where a name goes. Implicit, so that a field reads
// object.String("path", shown).
class FieldName {
 public:
  consteval FieldName(const char* text) : text_(text) {}
  std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

// Writes one object into a line, field by field in a fixed order. Text that
// comes from the file (the path, names, messages) is written by
// nlohmann/json, which escapes it and writes any ill-formed UTF-8 as
// U+FFFD; printable ASCII without a quote or backslash, the common case,
// needs no escape and is copied as it is. Numbers, booleans and hexadecimal
// digits never need one. Building a DOM of each object cost more than
// reading the file (measured on the small-file tree: tarvel-info at 1.9x
// tarvel's wall time with an ordered_json per line, 1.2x with this).
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& line) : line_(line) { line_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  ~ObjectWriter() { line_ += '}'; }

  void String(FieldName name, std::string_view text) {
    Name(name);
    AppendString(text);
  }
  template <typename Bytes>
  void Hex(FieldName name, const Bytes& bytes) {
    Name(name);
    line_ += '"';
    AppendHex(line_, bytes);
    line_ += '"';
  }
  void Number(FieldName name, uint64_t value) {
    Name(name);
    line_ += std::to_string(value);
  }
  void Bool(FieldName name, bool value) {
    Name(name);
    line_ += value ? "true" : "false";
  }
  void Null(FieldName name) {
    Name(name);
    line_ += "null";
  }
  // An array of objects: each element is written into the line this gives,
  // through an ObjectWriter of its own.
  void BeginArray(FieldName name) {
    Name(name);
    line_ += '[';
    elements_ = 0;
  }
  std::string& Element() {
    if (elements_++ != 0) line_ += ',';
    return line_;
  }
  void EndArray() { line_ += ']'; }

 private:
  void Name(FieldName name) {
    if (fields_++ != 0) line_ += ',';
    AppendString(name.Text());
    line_ += ':';
  }

  void AppendString(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<uint8_t>(c);
      return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    });
    if (!plain) {
      line_ += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    line_ += '"';
    line_ += text;
    line_ += '"';
  }

  std::string& line_;
  int fields_ = 0;
  int elements_ = 0;
};

void AddPath(ObjectWriter& object, std::string_view path) {
  const std::string shown = ReplaceInvalidUtf8(path);
  object.String("path", shown);
  if (shown != path) object.Hex("path_hex", path);
}

// A field the description could not read is null.
void StringOrNull(ObjectWriter& object, FieldName name, std::string_view text, bool unread) {
  if (unread) {
    object.Null(name);
  } else {
    object.String(name, text);
  }
}

void AddPEFields(ObjectWriter& object, const AssemblyDescription& description) {
  object.String("format", description.pe32_plus ? "PE32+" : "PE32");
  object.Number("machine", description.machine);
  object.Number("subsystem", description.subsystem);
  object.Bool("dll", description.dll);
}

void AddCliFields(ObjectWriter& object, const AssemblyDescription& description) {
  object.String("runtime_version",
                std::to_string(description.runtime_major) + '.' + std::to_string(description.runtime_minor));
  object.Number("clr_flags", description.clr_flags);
  object.Bool("il_only", description.HasClrFlag(clr_flags::kIlOnly));
  object.Bool("requires_32bit", description.HasClrFlag(clr_flags::k32BitRequired));
  object.Bool("prefers_32bit", description.HasClrFlag(clr_flags::k32BitPreferred));
  object.Bool("strong_name_signed", description.HasClrFlag(clr_flags::kStrongNameSigned));
  object.Bool("native_entry_point", description.HasClrFlag(clr_flags::kNativeEntryPoint));
  object.String("metadata_version", description.metadata_version);
  StringOrNull(object, "module_name", description.module_name, description.IsUnread(described_fields::kModuleName));
}

void AddAssemblyFields(ObjectWriter& object, const AssemblyDescription& description) {
  StringOrNull(object, "name", description.name, description.IsUnread(described_fields::kName));
  object.String("version", VersionText(description.version));
  StringOrNull(object, "culture", description.culture, description.IsUnread(described_fields::kCulture));
  object.Number("flags", description.flags);
  if (description.IsUnread(described_fields::kPublicKey)) {
    object.Null("public_key");
  } else {
    object.Hex("public_key", description.public_key);
  }
  if (description.public_key_token) {
    object.Hex("public_key_token", *description.public_key_token);
  } else {
    object.Null("public_key_token");
  }
  if (description.target_framework_attribute) {
    object.String("target_framework_attribute", *description.target_framework_attribute);
  } else {
    object.Null("target_framework_attribute");
  }
  object.String("framework", description.framework);
  if (description.IsUnread(described_fields::kReferences)) {
    object.Null("references");
    return;
  }
  object.BeginArray("references");
  for (const AssemblyReferenceDescription& reference : description.references) {
    ObjectWriter entry(object.Element());
    entry.String("name", reference.name);
    entry.String("version", VersionText(reference.version));
    entry.String("culture", reference.culture);
    entry.Number("flags", reference.flags);
    entry.Hex("public_key_or_token", reference.public_key_or_token);
  }
  object.EndArray();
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

void AppendDescriptionLine(std::string& line, std::string_view path, const AssemblyDescription& description) {
  {
    ObjectWriter object(line);
    AddPath(object, path);
    object.String("kind", KindName(description.kind));
    switch (description.kind) {
      case Kind::kMalformed:
        object.String("message", description.message);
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
  }
  line += '\n';
}

void AppendErrorLine(std::string& line, std::string_view path, const Exception& failure) {
  {
    ObjectWriter object(line);
    AddPath(object, path);
    object.String("error", std::string(failure.KindName()) + ": " + failure.Message());
  }
  line += '\n';
}

std::string DescriptionLine(std::string_view path, const AssemblyDescription& description) {
  std::string line;
  AppendDescriptionLine(line, path, description);
  return line;
}

std::string ErrorLine(std::string_view path, const Exception& failure) {
  std::string line;
  AppendErrorLine(line, path, failure);
  return line;
}

}  // namespace tarvel::info
