#pragma once
// char, varchar and text travel in the narrow code page of the instance
// (936, GBK, by default), described to clients by the collation every such
// column and the login's ENVCHANGE carry. The engine holds text as UTF-8.
//
// A NarrowText keeps its converters open; it belongs to one connection and
// one thread at a time.

#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quill::tds {

// The five collation bytes (LCID, flags, sort id) of a code page:
// Chinese_PRC_CI_AS for 936, Chinese_Taiwan_Stroke_CI_AS for 950,
// Latin1_General_CI_AS otherwise.
std::array<uint8_t, 5> collationFor(int codePage);

class NarrowText {
 public:
  explicit NarrowText(int codePage);
  ~NarrowText();
  NarrowText(const NarrowText&) = delete;
  NarrowText& operator=(const NarrowText&) = delete;

  int codePage() const { return codePage_; }
  // Characters the code page lacks become '?', as SQL Server converts them.
  void appendFromUtf8(std::string& out, std::string_view utf8);
  std::string fromUtf8(std::string_view utf8) {
    std::string out;
    appendFromUtf8(out, utf8);
    return out;
  }
  // Bytes that are no character of the code page are dropped.
  std::string toUtf8(std::string_view narrow);

 private:
  int codePage_;
  iconv_t toNarrow_;
  iconv_t fromNarrow_;
};

}  // namespace quill::tds
