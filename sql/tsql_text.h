#pragma once
// Writing values into T-SQL text: string literals, numbers in the general
// form the bill batches use, and filling a template's %d / %g / '%s'
// placeholders in order. Plain functions; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quill::sql {

// A T-SQL string literal: the text between single quotes, quotes doubled.
std::string quoted(std::string_view text);
// The text with single quotes doubled (for a template that already carries
// the quotes around its '%s').
std::string escapeQuotes(std::string_view text);

// A number in general form with at most 15 significant digits, "." as the
// decimal separator, trailing zeros dropped (12.5, 3, 0); very small or
// large magnitudes in exponent form with an upper-case E (1.5E-20).
std::string generalNumber(double value);

using TemplateArg = std::variant<int64_t, double, std::string>;

// Replaces the placeholders %d (an integer), %g (a number, generalNumber)
// and %s (a text, quotes doubled) of the template, in order, by the
// arguments. Throws QuillError when the placeholders and arguments do not
// match in number or kind.
std::string fillTemplate(std::string_view pattern, const std::vector<TemplateArg>& args);

}  // namespace quill::sql
