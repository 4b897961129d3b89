#pragma once
// Writing values into T-SQL text: string literals and numbers in the general
// form the bill batches use (the writers of bills/batch_text.h, which also
// fills templates). Plain functions; safe from any thread.

#include <string>
#include <string_view>

namespace quill::sql {

// A T-SQL string literal: the text between single quotes, quotes doubled.
std::string quoted(std::string_view text);
// The text with single quotes doubled (for a template that already carries
// the quotes around its '%s').
std::string escapeQuotes(std::string_view text);

// A number in general form with at most 15 significant digits, "." as the
// decimal separator, trailing zeros dropped (12.5, 3, 0); very small or
// large magnitudes in exponent form with an upper-case E (1.5E-20); "0" for
// a value that is not finite.
std::string generalNumber(double value);

}  // namespace quill::sql
