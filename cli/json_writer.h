// JSON text written straight into a string. The reports are written with it
// rather than built as nlohmann::json trees, since destroying a non-empty
// tree allocates, which aborts the tool when memory has run out; only single
// strings go through nlohmann, for their escaping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devicecode {

// Indented by two spaces per level; texts all ASCII, bytes that are not
// UTF-8 each replaced by U+FFFD.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the object member whose value comes next.
  JsonWriter& Key(const char* name);
  JsonWriter& String(const std::string& text);
  // The text, or null for the empty text.
  JsonWriter& TextOrNull(const std::string& text);
  JsonWriter& Number(std::int64_t value);
  // The index, or null for -1.
  JsonWriter& IndexOrNull(int index);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  JsonWriter& Strings(const std::vector<std::string>& texts);
  // An object member: its name, then its value.
  template <typename T>
  JsonWriter& Member(const char* name, const T& value) {
    return Key(name).Put(value);
  }

  // The member, or null for the empty text or the index -1.
  JsonWriter& MemberOrNull(const char* name, const std::string& text) {
    return Key(name).TextOrNull(text);
  }
  JsonWriter& MemberOrNull(const char* name, int index) { return Key(name).IndexOrNull(index); }

  JsonWriter& Put(const std::string& text) { return String(text); }
  JsonWriter& Put(const char* text) { return String(text); }
  JsonWriter& Put(bool value) { return Bool(value); }
  JsonWriter& Put(int value) { return Number(value); }
  JsonWriter& Put(std::uint32_t value) { return Number(value); }
  JsonWriter& Put(const std::vector<std::string>& texts) { return Strings(texts); }
  // The text written, with a final line feed.
  std::string Finish();

 private:
  void Value(const std::string& literal);
  void Open(char bracket);
  void Close(char bracket);
  std::string text_;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace devicecode
