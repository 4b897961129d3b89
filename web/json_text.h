#pragma once
// Writing JSON texts for the console's answers: a value at a time into one
// string. Texts are UTF-8 (any invalid byte becomes U+FFFD) and escaped so
// that the answer is safe to embed in a page.

#include <cstdint>
#include <string>
#include <string_view>

namespace quill::web {

// "text" with quotes, escapes, and '<', '>', '&' as \u escapes.
std::string jsonString(std::string_view text);

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next value inside an object.
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(int64_t number);
  JsonWriter& value(int32_t number) { return value(int64_t{number}); }
  JsonWriter& value(bool flag);
  const std::string& text() const { return out_; }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace quill::web
