#pragma once
// The text of a batch as the server sends it: lines, each ended by CR LF,
// made of fixed texts and of templates whose placeholders take values:
//   %d    an integer in decimal, "-" in front when negative
//   %g    a number with at most 15 significant digits, "." as separator,
//         no trailing zeros or point (12.5, 3, 0), and the exponent form
//         when the plain form would need more ("1.5E+20", "1E-7")
//   '%s'  a text between the two quotes the template carries, as it
//         survives the narrow code page (throughNarrow: characters it cannot
//         hold and broken UTF-8 are dropped); then every single quote is
//         doubled, so the value stays one literal whatever it holds
//   %%    a single %
// Everything else of a template is written as it stands. Fixed texts are
// valid UTF-8 that the narrow code page holds, so a whole batch reads the
// same after a pass through it - a pass that is not needed, and that on the
// whole text could let a broken sequence at the end of a value swallow the
// quote after it.
//
// Values are written straight into one growing buffer (no streams, no
// per-value allocation). Plain values; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quill::bills {

enum class Slot : uint8_t { Integer, Number, Text };  // %d, %g, '%s'

// A template split once into its fixed pieces and placeholders.
class SqlTemplate {
 public:
  // Throws std::invalid_argument for a "%" that starts no placeholder (a
  // typo must not reach the server as text) and for a %s that is not
  // between single quotes.
  explicit SqlTemplate(std::string_view text);

  size_t slotCount() const { return slots_.size(); }
  Slot slot(size_t i) const { return slots_[i]; }
  // The fixed text in front of slot i; literal(slotCount()) is the tail.
  std::string_view literal(size_t i) const { return literals_[i]; }

 private:
  std::vector<std::string> literals_;
  std::vector<Slot> slots_;
};

// The value writers behind the placeholders.
void appendSqlInteger(std::string& out, int64_t value);
// Precondition: value is finite (throws std::invalid_argument otherwise).
void appendSqlNumber(std::string& out, double value);
// The text with each single quote doubled (the quotes around it are the
// template's); no code page pass.
void appendSqlTextBody(std::string& out, std::string_view text);

class BatchText {
 public:
  // Appends fixed text to the current line as it stands.
  BatchText& raw(std::string_view text) {
    text_.append(text);
    return *this;
  }
  BatchText& integer(int64_t value) {
    appendSqlInteger(text_, value);
    return *this;
  }
  // Ends the current line.
  void endLine() { text_.append("\r\n"); }
  // A whole fixed line.
  void line(std::string_view text) { raw(text).endLine(); }

  void reserve(size_t bytes) { text_.reserve(bytes); }
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  friend class TemplateLine;
  std::string text_;
};

// One line from a template: the slots are filled in their order, then end()
// writes the tail and the line break. Filling a slot with a value of another
// kind, too many values or too few is a fault of the caller and throws
// std::logic_error.
class TemplateLine {
 public:
  TemplateLine(BatchText& out, const SqlTemplate& t);

  TemplateLine& integer(int64_t value);
  TemplateLine& number(double value);
  TemplateLine& text(std::string_view value);
  // Checks that every slot was filled; end() also ends the line.
  void finish();
  void end();

 private:
  void expect(Slot kind);
  void advance();

  std::string& out_;
  const SqlTemplate& template_;
  size_t next_ = 0;
};

using TemplateValue = std::variant<int64_t, double, std::string>;

// The template with its slots filled by `values` in order (an int64_t for
// %d, a double for %g, a string for '%s'), without a line break. Throws
// std::invalid_argument for a template SqlTemplate refuses and
// std::logic_error when the values do not match the slots.
std::string fillTemplate(std::string_view pattern, const std::vector<TemplateValue>& values);

}  // namespace quill::bills
