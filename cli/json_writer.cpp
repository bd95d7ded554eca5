// The JSON writer.
#include "json_writer.h"

#include <nlohmann/json.hpp>

namespace devicecode {
namespace {

std::string Quoted(const std::string& text) {
  // A string value holds no container: destroying it never allocates.
  return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/true,
                                   nlohmann::json::error_handler_t::replace);
}

}  // namespace

void JsonWriter::Value(const std::string& literal) {
  // Inside a container, a value that does not follow a key starts a new line indented two spaces
  // per open level. A comma comes first unless it is the container's first value.
  if (!afterKey_ && !empty_.empty()) {
    if (!empty_.back()) text_ += ',';
    empty_.back() = false;
    text_ += '\n';
    text_.append(2 * empty_.size(), ' ');
  }
  // A value right after a key stays on the key's line: Key writes `"a": `, then Number(1) appends
  // `1`.
  afterKey_ = false;
  text_ += literal;
}

void JsonWriter::Open(char bracket) {
  Value(std::string(1, bracket));
  empty_.push_back(true);
}

void JsonWriter::Close(char bracket) {
  // An empty container closes on the same line, as "{}" or "[]"; otherwise the bracket gets its
  // own line at the parent's indent. Example: BeginObject, Member("a", 1), EndObject writes "{\n
  // \"a\": 1\n}".
  const bool wasEmpty = empty_.back();
  empty_.pop_back();
  if (!wasEmpty) {
    text_ += '\n';
    text_.append(2 * empty_.size(), ' ');
  }
  text_ += bracket;
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{');
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Open('[');
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(const char* name) {
  Value(Quoted(name) + ": ");
  // The flag is set after Value has run, so the next value, not this key, clears it and skips the
  // line break.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(const std::string& text) {
  Value(Quoted(text));
  return *this;
}

JsonWriter& JsonWriter::TextOrNull(const std::string& text) {
  return text.empty() ? Null() : String(text);
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
  Value(std::to_string(value));
  return *this;
}

JsonWriter& JsonWriter::IndexOrNull(int index) { return index >= 0 ? Number(index) : Null(); }

JsonWriter& JsonWriter::Bool(bool value) {
  Value(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Value("null");
  return *this;
}

JsonWriter& JsonWriter::Strings(const std::vector<std::string>& texts) {
  BeginArray();
  for (const std::string& text : texts) String(text);
  return EndArray();
}

std::string JsonWriter::Finish() { return text_ + "\n"; }

}  // namespace devicecode
