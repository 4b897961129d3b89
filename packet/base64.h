#pragma once
// Base64 (RFC 4648 alphabet, "=" padding): blob values of data packets carry
// it without line breaks; file downloads break it into lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill::packet {

inline constexpr size_t base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes base64Length(size) characters at out; returns the end.
char* encodeBase64(const uint8_t* data, size_t size, char* out);

std::string base64(const uint8_t* data, size_t size);
// Base64 with CR LF after every lineLength characters, the last line
// included when it is exactly lineLength long.
std::string base64Lines(const uint8_t* data, size_t size, size_t lineLength);

// Decodes, skipping blanks, tabs, CR and LF. Returns false on any other
// character outside the alphabet or misplaced padding (out then holds what
// was decoded before).
bool decodeBase64(std::string_view text, std::vector<uint8_t>& out);

}  // namespace quill::packet
