#pragma once
// Conversion between UTF-8 (everything inside the server) and the narrow code
// page of SQL texts, log files, INI files and the directory protocol.
// The code page is process-wide (setting CodePage, 936 = GBK by default).
// Characters the narrow code page cannot represent are dropped.

#include <string>
#include <string_view>

namespace quill {

void setNarrowCodePage(int codePage);
int narrowCodePage();
// Columns a UTF-8 text takes on a terminal: two for East Asian wide and
// full-width characters, one for others, none for combining marks.
size_t displayWidth(std::string_view utf8);

// Whether the system can convert text of this code page.
bool codePageSupported(int codePage);

std::string utf8ToNarrow(std::string_view utf8);
std::string narrowToUtf8(std::string_view narrow);
// UTF-8 text as it survives a trip through the narrow code page.
std::string throughNarrow(std::string_view utf8);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isValidUtf8(std::string_view text);

// Converts between any two iconv encodings; undecodable input bytes and
// unrepresentable characters are dropped.
std::string convertEncoding(std::string_view text, const char* from, const char* to);

}  // namespace quill
