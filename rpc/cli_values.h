#pragma once
// VARIANT values as command-line text, both ways, for the `quill` client;
// and a readable rendering of any MessagePack value (the `$typelib` map).
//
// Argument syntax (parseCliValue):
//   null  empty  true  false              Null, Empty, VARIANT_BOOL
//   42  -7                                long (VT_I4); past 32 bits VT_I8
//   1.5  2e3                              double (VT_R8)
//   s:TEXT  "TEXT"                        text ("s:42", "\"quoted\" text")
//   i1: i2: i: ui1: ui2: ui4: i8: ui8:    integers of that VARIANT type
//   r4: r8: cy: bool:                     single, double, currency, boolean
//   date:2024-01-31  date:"2024-01-31 10:30:00"   DATE
//   hex:00ff10                            byte array
//   [1, "two words", [null, s:3]]         array of VARIANTs; texts with
//                                         blanks, commas or brackets in quotes
//   anything else                         text (BSTR)
// Malformed input throws QuillError with the reason.
//
// formatCliValue writes the same syntax (texts always quoted), so what it
// prints can be pasted back as an argument.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/variant.h"

namespace quill::rpc {

Variant parseCliValue(std::string_view text);
std::string formatCliValue(const Variant& value);
// Any MessagePack value as indented JSON-like text (ext values in the
// VARIANT syntax above). Throws ProtocolError on malformed input.
std::string renderMessagePack(const uint8_t* data, size_t size);

}  // namespace quill::rpc
