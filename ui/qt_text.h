#pragma once
// UTF-8 std::string <-> QString at the border of the views.

#include <QString>
#include <string>

namespace quill::ui {

inline QString toQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString toQt(const char* text) { return QString::fromUtf8(text); }
inline std::string fromQt(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace quill::ui
