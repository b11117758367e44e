/*
 * Builds indented JSON text in one string as the calls come in. Each value, key or opening bracket
 * first passes BeforeValue, which places commas and line breaks from a stack with one flag per
 * open container. Calls must nest properly and a value must follow each key, since nothing here
 * checks it.
 */
#include "util/json_writer.h"

#include "util/xml_text.h"

namespace ostrel {

void JsonWriter::NewLine() {
  out_ += '\n';
  out_.append(2 * has_items_.size(), ' ');
}

void JsonWriter::BeforeValue() {
  // The key has already placed the comma and indent, so its value stays on the same line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) {
      out_ += ',';
    }
    has_items_.back() = true;
    NewLine();
  }
}

JsonWriter& JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  const bool had_items = !has_items_.empty() && has_items_.back();
  if (!has_items_.empty()) {
    // Popped before NewLine, so that the closing bracket lines up with the line that opened it. A
    // container without items gets no line break and stays "{}" or "[]".
    has_items_.pop_back();
  }
  if (had_items) {
    NewLine();
  }
  out_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  Quoted(name);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

void JsonWriter::Quoted(std::string_view text) {
  out_ += '"';
  // The text as XML keeps it valid UTF-8; the tab and line breaks it keeps are escaped here.
  for (const char c : XmlText(text)) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += c;
    }
  }
  out_ += '"';
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  Quoted(text);
  return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

std::string JsonWriter::Take() {
  out_ += '\n';
  return std::move(out_);
}

}  // namespace ostrel
