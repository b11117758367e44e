#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One JSON document, written as it is built: objects and arrays indented by two spaces, strings as valid
// UTF-8 (control characters escaped; every sequence that is not UTF-8 as U+FFFD, as in the report), numbers
// written the same whatever the locale.
class JsonWriter {
 public:
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  // The name of the next member of the open object.
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // The document, with a final line break.
  std::string Take();

 private:
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  // What goes before a value: a comma and a new line inside an array, nothing after a key.
  void BeforeValue();
  void NewLine();
  void Quoted(std::string_view text);

  std::string out_;
  std::vector<bool> has_items_;  // per open object or array
  bool after_key_ = false;
};

}  // namespace ostrel
