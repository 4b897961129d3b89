#pragma once
// A message box as the form logic asks for it: the views show it with the
// toolkit's box, the headless server writes it to the log. Texts in UTF-8.

#include <string>

namespace quill {

struct FormMessage {
  enum class Icon { Information, Warning, Error, Question };
  std::string text;
  std::string caption;
  Icon icon = Icon::Information;

  bool operator==(const FormMessage&) const = default;
};

inline constexpr const char* kPromptCaption = "提示";

}  // namespace quill
