/*
 * Turns templates and typed values into batch text. SqlTemplate splits a pattern once into fixed
 * pieces and slot kinds. TemplateLine writes into a BatchText's buffer: the piece before the first
 * slot at construction, and each following piece as soon as a slot is filled, so the tail is in
 * place when the last value arrives. The value writers format integers, numbers and quote-doubled
 * text straight into that buffer, and fillTemplate runs the same path for one line from a variant
 * list.
 */
#include "bills/batch_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/encoding.h"

namespace quill::bills {
namespace {

constexpr int kSignificantDigits = 15;

}  // namespace

// Example: "a=%d, b='%s'" gives the literals "a=", ", b='" and "'" and the slots Integer, Text, so
// there is one literal more than there are slots.
SqlTemplate::SqlTemplate(std::string_view text) {
  std::string piece;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      piece.push_back(c);
      continue;
    }
    char kind = i + 1 < text.size() ? text[i + 1] : '\0';
    Slot slot;
    if (kind == '%') {
      piece.push_back('%');
      ++i;
      continue;
    }
    if (kind == 'd') {
      slot = Slot::Integer;
    } else if (kind == 'g') {
      slot = Slot::Number;
    } else if (kind == 's') {
      // The quote before must end the current piece and the quote after must be the next-but-one
      // character, so "'%s'" passes while "%s" or "'%s" throws.
      if (piece.empty() || piece.back() != '\'' || i + 2 >= text.size() || text[i + 2] != '\'')
        throw std::invalid_argument("a %s placeholder must stand between single quotes");
      slot = Slot::Text;
    } else {
      throw std::invalid_argument("a % that starts no placeholder");
    }
    literals_.push_back(std::move(piece));
    piece.clear();
    slots_.push_back(slot);
    ++i;
  }
  literals_.push_back(std::move(piece));
}

void appendSqlInteger(std::string& out, int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 bytes hold every 64-bit integer
  out.append(buf, end);
}

// The same form as the automation conversion of a double to text
// (formatOleDouble), written without intermediate strings.
void appendSqlNumber(std::string& out, double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a number that is not finite");
  if (value == 0) {  // -0 as well
    out.push_back('0');
    return;
  }
  // d.dddddddddddddde[+-]xx, rounded to 15 significant digits.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                 kSignificantDigits - 1);
  (void)ec;  // 40 bytes hold every double in this form
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[kSignificantDigits];
  size_t count = 0;
  // Worked: 12.5 prints as 1.25000000000000e+01, its 15 mantissa digits land in digits, and the
  // exponent 1 is parsed after its sign.
  digits[count++] = *p++;
  if (*p == '.') ++p;
  while (*p != 'e') digits[count++] = *p++;
  ++p;  // 'e'
  bool negativeExponent = *p == '-';
  ++p;
  int exponent = 0;
  std::from_chars(p, end, exponent);
  if (negativeExponent) exponent = -exponent;
  while (count > 1 && digits[count - 1] == '0') --count;

  // With trailing zeros dropped, 12.5 keeps 125 with exponent 1. Exponents of 15 and up or below
  // -5 take the E form: 1.5e20 gives 1.5E+20, and 1e-7 gives 1E-7.
  if (exponent >= kSignificantDigits || exponent < -5) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits + 1, count - 1);
    }
    out.push_back('E');
    out.push_back(exponent < 0 ? '-' : '+');
    appendSqlInteger(out, exponent < 0 ? -exponent : exponent);
  } else if (exponent < 0) {
    // Exponents -1 to -5: 0.001 (digit 1, exponent -3) becomes "0.", two zeros, then 1.
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, count);
  } else {
    // 12.5 has two integer digits, so it is 12, a point, then 5; 1200 (digits 12, exponent 3) is
    // padded to four digits with two zeros.
    size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (count <= intDigits) {
      out.append(digits, count);
      out.append(intDigits - count, '0');
    } else {
      out.append(digits, intDigits);
      out.push_back('.');
      out.append(digits + intDigits, count - intDigits);
    }
  }
}

void appendSqlTextBody(std::string& out, std::string_view text) {
  size_t from = 0;
  for (size_t quote = text.find('\''); quote != std::string_view::npos; quote = text.find('\'', from)) {
    // O'Neil becomes O''Neil: each pass copies up to and including a quote, then adds a second
    // one.
    out.append(text, from, quote + 1 - from);
    out.push_back('\'');
    from = quote + 1;
  }
  out.append(text, from);
}

TemplateLine::TemplateLine(BatchText& out, const SqlTemplate& t) : out_(out.text_), template_(t) {
  out_.append(template_.literal(0));
}

void TemplateLine::expect(Slot kind) {
  if (next_ >= template_.slotCount()) throw std::logic_error("more values than the template has placeholders");
  if (template_.slot(next_) != kind) throw std::logic_error("a value of another kind than its placeholder");
}

void TemplateLine::advance() {
  ++next_;
  out_.append(template_.literal(next_));
}

TemplateLine& TemplateLine::integer(int64_t value) {
  expect(Slot::Integer);
  appendSqlInteger(out_, value);
  advance();
  return *this;
}

TemplateLine& TemplateLine::number(double value) {
  expect(Slot::Number);
  appendSqlNumber(out_, value);
  advance();
  return *this;
}

TemplateLine& TemplateLine::text(std::string_view value) {
  expect(Slot::Text);
  bool ascii = true;
  // A value of only bytes below 0x80 is written without the narrow code page pass.
  for (char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii)
    appendSqlTextBody(out_, value);
  else
    appendSqlTextBody(out_, throughNarrow(value));
  advance();
  return *this;
}

void TemplateLine::finish() {
  // The tail was written by the last advance, so only the count is checked here.
  if (next_ != template_.slotCount()) throw std::logic_error("fewer values than the template has placeholders");
}

void TemplateLine::end() {
  finish();
  out_.append("\r\n");
}

// The template is parsed anew on each call, and the line gets no CR LF because finish is used
// instead of end.
std::string fillTemplate(std::string_view pattern, const std::vector<TemplateValue>& values) {
  SqlTemplate t(pattern);
  BatchText out;
  TemplateLine line(out, t);
  for (const TemplateValue& value : values) {
    if (const int64_t* integer = std::get_if<int64_t>(&value))
      line.integer(*integer);
    else if (const double* number = std::get_if<double>(&value))
      line.number(*number);
    else
      line.text(std::get<std::string>(value));
  }
  line.finish();
  return out.take();
}

}  // namespace quill::bills
