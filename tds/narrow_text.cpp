#include "tds/narrow_text.h"

#include <cerrno>

namespace quill::tds {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::string iconvName(int codePage) {
  switch (codePage) {
    case 936: return "CP936";
    case 950: return "BIG5";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
  }
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Runs one conversion; `onBadInput` says what replaces an input byte the
// converter refuses (nothing: the byte is dropped).
void convert(iconv_t cd, std::string_view in, std::string& out, const char* onBadInput, bool skipUtf8Sequence) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t start = out.size();
  out.resize(start + in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = start;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = static_cast<size_t>(dst - out.data());
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) break;
    size_t skip = 1;
    if (skipUtf8Sequence) {
      auto lead = static_cast<unsigned char>(*src);
      size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      while (skip < want && skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
    }
    src += skip;
    srcLeft -= skip;
    std::string_view replacement(onBadInput);
    if (out.size() - used < replacement.size()) out.resize(out.size() + 16);
    out.replace(used, replacement.size(), replacement);
    used += replacement.size();
  }
  out.resize(used);
}

}  // namespace

std::array<uint8_t, 5> collationFor(int codePage) {
  // LCID in the low 20 bits; 0xD0 in the third byte: case-, kana- and
  // width-insensitive; sort id 0 (a Windows collation).
  switch (codePage) {
    case 936: return {0x04, 0x08, 0xD0, 0x00, 0x00};
    case 950: return {0x04, 0x04, 0xD0, 0x00, 0x00};
    default: return {0x09, 0x04, 0xD0, 0x00, 0x00};
  }
}

NarrowText::NarrowText(int codePage) : codePage_(codePage) {
  std::string name = iconvName(codePage);
  toNarrow_ = iconv_open(name.c_str(), "UTF-8");
  fromNarrow_ = iconv_open("UTF-8", name.c_str());
}

NarrowText::~NarrowText() {
  if (toNarrow_ != kNoConverter) iconv_close(toNarrow_);
  if (fromNarrow_ != kNoConverter) iconv_close(fromNarrow_);
}

void NarrowText::appendFromUtf8(std::string& out, std::string_view utf8) {
  if (codePage_ == 65001 || toNarrow_ == kNoConverter || isAscii(utf8)) {
    out.append(utf8);
    return;
  }
  convert(toNarrow_, utf8, out, "?", true);
}

std::string NarrowText::toUtf8(std::string_view narrow) {
  if (codePage_ == 65001 || fromNarrow_ == kNoConverter || isAscii(narrow)) return std::string(narrow);
  std::string out;
  convert(fromNarrow_, narrow, out, "", false);
  return out;
}

}  // namespace quill::tds
