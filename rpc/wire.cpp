/*
 * Encodes VARIANTs and MessagePack-RPC messages into a byte string, and decodes them back with a
 * bounds-checked Reader. Encoders pick the shortest MessagePack form for each length or integer.
 * VARIANT types that MessagePack lacks travel as ext values whose payload layouts readExt mirrors.
 * With a Gather, large string and byte-array payloads of a response are recorded as OutsidePart
 * entries instead of copied. Decoding throws ProtocolError on malformed or truncated input. A
 * well-formed value that is no VARIANT makes readVariant return false after consuming it, so
 * decoding can go on.
 */
#include "rpc/wire.h"

#include <bit>
#include <cstring>

namespace quill::rpc {
namespace {

void put8(std::string& out, uint8_t b) { out.push_back(static_cast<char>(b)); }

// Writes the low `bytes` bytes of v, most significant first, filling buf from its end. For
// example, v = 0x1234 with bytes = 2 appends 0x12 0x34. Higher bytes are dropped, so the caller's
// width must hold v.
void putBig(std::string& out, uint64_t v, int bytes) {
  char buf[8];
  for (int i = bytes - 1; i >= 0; --i) {
    buf[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  out.append(buf, static_cast<size_t>(bytes));
}

void putHeader(std::string& out, uint8_t tag, uint64_t v, int bytes) {
  put8(out, tag);
  putBig(out, v, bytes);
}

// Fixed ext forms exist only for payloads of 1, 2, 4, 8 and 16 bytes. Every other size, including
// 0, takes an ext 8/16/32 header carrying the length, so Empty encodes as 0xc7 0x00 followed by
// its type byte. The type byte always comes after the size.
void encodeExtHeader(std::string& out, uint8_t type, uint32_t size) {
  switch (size) {
    case 1: put8(out, 0xd4); break;
    case 2: put8(out, 0xd5); break;
    case 4: put8(out, 0xd6); break;
    case 8: put8(out, 0xd7); break;
    case 16: put8(out, 0xd8); break;
    default:
      if (size <= 0xff) {
        putHeader(out, 0xc7, size, 1);
      } else if (size <= 0xffff) {
        putHeader(out, 0xc8, size, 2);
      } else {
        putHeader(out, 0xc9, size, 4);
      }
  }
  put8(out, type);
}

void encodeBinaryHeader(std::string& out, size_t n) {
  if (n <= 0xff) {
    putHeader(out, 0xc4, n, 1);
  } else if (n <= 0xffff) {
    putHeader(out, 0xc5, n, 2);
  } else {
    putHeader(out, 0xc6, n, 4);
  }
}

// Lengths under 32 fit in the fixstr tag itself, so a 5-byte string gets the single byte 0xa5.
// Longer strings use str 8/16/32.
void encodeStringHeader(std::string& out, size_t n) {
  if (n < 32) {
    put8(out, static_cast<uint8_t>(0xa0 | n));
  } else if (n <= 0xff) {
    putHeader(out, 0xd9, n, 1);
  } else if (n <= 0xffff) {
    putHeader(out, 0xda, n, 2);
  } else {
    putHeader(out, 0xdb, n, 4);
  }
}

// Where large payloads go when they are left in place (null: copied).
struct Gather {
  // Receives one OutsidePart per payload left in place, in encoding order.
  std::vector<OutsidePart>* parts;
  // Smallest payload size, in bytes, that is left in place rather than copied.
  size_t from;
};

// The part's `at` is the current end of out, just after the header written for it, so parts come
// out with nondecreasing `at`. The n > 0 test keeps empty payloads inline even when `from` is 0.
void appendPayload(std::string& out, const void* data, size_t n, Gather* gather) {
  if (gather && n >= gather->from && n > 0) {
    gather->parts->push_back(OutsidePart{out.size(), static_cast<const uint8_t*>(data), n});
    return;
  }
  out.append(static_cast<const char*>(data), n);
}

// Payload width for the integer types sent as the typed-integer ext. 0 means the type has no typed
// form, which readExt treats as malformed. I4 is not listed because it travels as a plain
// MessagePack integer.
int integerWidth(VarType type) {
  switch (type) {
    case VarType::I1: case VarType::UI1: return 1;
    case VarType::I2: case VarType::UI2: return 2;
    case VarType::UI4: return 4;
    case VarType::I8: case VarType::UI8: return 8;
    default: return 0;
  }
}

// The payload is the VarType byte followed by `width` big-endian bytes. I1 (2-byte payload) gets
// fixext 2, while I2 (3 bytes) has no fixed form and uses ext 8 with length 3. UI8 reads the
// unsigned raw value so all 64 bits survive.
void encodeTypedInteger(std::string& out, const Variant& value) {
  int width = integerWidth(value.type());
  encodeExtHeader(out, kExtTypedInteger, static_cast<uint32_t>(width + 1));
  put8(out, static_cast<uint8_t>(value.type()));
  uint64_t bits = value.type() == VarType::UI8 ? value.rawUInt64()
                                                : static_cast<uint64_t>(value.rawInt());
  putBig(out, bits, width);
}

void encodeDoubleExt(std::string& out, uint8_t type, double v) {
  encodeExtHeader(out, type, 8);
  putBig(out, std::bit_cast<uint64_t>(v), 8);
}

}  // namespace

// Turns the response into an error reply and drops any values or pre-encoded retval already
// stored.
void Response::fail(int32_t status, std::string message, std::string errorSource) {
  ok = false;
  hresult = status;
  description = std::move(message);
  source = std::move(errorSource);
  values.clear();
  rawRetval.clear();
}

void encodeNil(std::string& out) { put8(out, 0xc0); }
void encodeBool(std::string& out, bool value) { put8(out, value ? 0xc3 : 0xc2); }

// Below 0x80 a value is a single positive fixint byte; above that it takes uint 8/16/32/64. For
// example, 200 becomes 0xcc 0xc8.
void encodeUInt(std::string& out, uint64_t v) {
  if (v < 0x80) {
    put8(out, static_cast<uint8_t>(v));
  } else if (v <= 0xff) {
    putHeader(out, 0xcc, v, 1);
  } else if (v <= 0xffff) {
    putHeader(out, 0xcd, v, 2);
  } else if (v <= 0xffffffffu) {
    putHeader(out, 0xce, v, 4);
  } else {
    putHeader(out, 0xcf, v, 8);
  }
}

// Non-negative values go through encodeUInt and never use signed forms. Negatives take the
// smallest signed form holding their low two's-complement bytes: -1 is the single byte 0xff, -32
// is 0xe0, and -33 becomes 0xd0 0xdf.
void encodeInt(std::string& out, int64_t v) {
  if (v >= 0) return encodeUInt(out, static_cast<uint64_t>(v));
  uint64_t bits = static_cast<uint64_t>(v);
  if (v >= -32) {
    put8(out, static_cast<uint8_t>(bits));
  } else if (v >= INT8_MIN) {
    putHeader(out, 0xd0, bits & 0xff, 1);
  } else if (v >= INT16_MIN) {
    putHeader(out, 0xd1, bits & 0xffff, 2);
  } else if (v >= INT32_MIN) {
    putHeader(out, 0xd2, bits & 0xffffffffu, 4);
  } else {
    putHeader(out, 0xd3, bits, 8);
  }
}

void encodeString(std::string& out, std::string_view s) {
  encodeStringHeader(out, s.size());
  out.append(s);
}

// Counts below 16 fit in the fixarray tag. There is no 8-bit count form, so 16 to 65535 use array
// 16.
void encodeArrayHeader(std::string& out, uint32_t n) {
  if (n < 16) {
    put8(out, static_cast<uint8_t>(0x90 | n));
  } else if (n <= 0xffff) {
    putHeader(out, 0xdc, n, 2);
  } else {
    putHeader(out, 0xdd, n, 4);
  }
}

// Same layout as arrays: fixmap below 16, then map 16 or map 32.
void encodeMapHeader(std::string& out, uint32_t n) {
  if (n < 16) {
    put8(out, static_cast<uint8_t>(0x80 | n));
  } else if (n <= 0xffff) {
    putHeader(out, 0xde, n, 2);
  } else {
    putHeader(out, 0xdf, n, 4);
  }
}

namespace {

void encodeValue(std::string& out, const Variant& value, Gather* gather) {
  switch (value.type()) {
    // Empty is a zero-length ext so that it stays distinct from Null, which is nil.
    case VarType::Empty: encodeExtHeader(out, kExtEmpty, 0); return;
    case VarType::Null: encodeNil(out); return;
    case VarType::Bool: encodeBool(out, value.rawBool()); return;
    // I4 is the one integer type sent as a plain MessagePack integer; readVariant turns it back
    // into a 32-bit value.
    case VarType::I4: encodeInt(out, value.rawInt()); return;
    case VarType::I1: case VarType::I2: case VarType::UI1: case VarType::UI2:
    case VarType::UI4: case VarType::I8: case VarType::UI8:
      encodeTypedInteger(out, value);
      return;
    case VarType::R4:
      put8(out, 0xca);
      // The stored double is narrowed to float and sent as float 32.
      putBig(out, std::bit_cast<uint32_t>(static_cast<float>(value.rawDouble())), 4);
      return;
    case VarType::R8:
      put8(out, 0xcb);
      putBig(out, std::bit_cast<uint64_t>(value.rawDouble()), 8);
      return;
    case VarType::Decimal:
      // The wire has no exact decimal: it travels as a double.
      put8(out, 0xcb);
      putBig(out, std::bit_cast<uint64_t>(value.toDouble()), 8);
      return;
    case VarType::CY:
      // The raw integer goes out as 8 big-endian bytes, and readExt rebuilds it with
      // Variant::currencyScaled.
      encodeExtHeader(out, kExtCurrency, 8);
      putBig(out, static_cast<uint64_t>(value.rawInt()), 8);
      return;
    case VarType::Date: encodeDoubleExt(out, kExtDate, value.rawDouble()); return;
    case VarType::BStr: {
      const std::string& text = value.rawString();
      encodeStringHeader(out, text.size());
      appendPayload(out, text.data(), text.size(), gather);
      return;
    }
    case VarType::ByteArray: {
      const Variant::Bytes& bytes = value.rawBytes();
      encodeBinaryHeader(out, bytes.size());
      appendPayload(out, bytes.data(), bytes.size(), gather);
      return;
    }
    case VarType::VariantArray: {
      const Variant::Array& items = value.rawArray();
      encodeArrayHeader(out, static_cast<uint32_t>(items.size()));
      // Elements recurse with the same gather, so nested strings and byte arrays can be left in
      // place too.
      for (const Variant& item : items) encodeValue(out, item, gather);
      return;
    }
  }
  // Types the switch does not name are sent as nil.
  encodeNil(out);
}

// Layout is [1, msgid, error, result]. An error is [hresult, description, source] with a nil
// result; success has a nil error and the result array.
void encodeResponseWith(std::string& out, const Response& r, Gather* gather) {
  encodeArrayHeader(out, 4);
  encodeUInt(out, 1);
  encodeUInt(out, r.msgid);
  if (!r.ok) {
    encodeArrayHeader(out, 3);
    encodeInt(out, r.hresult);
    encodeString(out, r.description);
    encodeString(out, r.source);
    encodeNil(out);
    return;
  }
  encodeNil(out);
  size_t n = r.values.size();
  // A pre-encoded retval counts as element 0 even when values is empty, giving a one-element array
  // holding only the raw bytes. When values is not empty, values[0] is skipped in favor of
  // rawRetval.
  if (!r.rawRetval.empty() && n == 0) n = 1;
  encodeArrayHeader(out, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    if (i == 0 && !r.rawRetval.empty()) {
      // Appended verbatim, since it is already MessagePack; it is never gathered.
      out.append(r.rawRetval);
    } else {
      encodeValue(out, r.values[i], gather);
    }
  }
}

}  // namespace

void encodeVariant(std::string& out, const Variant& value) { encodeValue(out, value, nullptr); }

void encodeRequest(std::string& out, uint32_t msgid, std::string_view methodName, int32_t dispid,
                   const std::vector<Variant>& params) {
  encodeArrayHeader(out, 4);
  encodeUInt(out, 0);
  encodeUInt(out, msgid);
  // An empty name selects the DISPID form of the method slot.
  if (methodName.empty()) {
    encodeInt(out, dispid);
  } else {
    encodeString(out, methodName);
  }
  encodeArrayHeader(out, static_cast<uint32_t>(params.size()));
  for (const Variant& p : params) encodeVariant(out, p);
}

void encodeResponse(std::string& out, const Response& r) { encodeResponseWith(out, r, nullptr); }

void encodeResponse(std::string& out, const Response& r, std::vector<OutsidePart>& outside, size_t outsideFrom) {
  Gather gather{&outside, outsideFrom};
  encodeResponseWith(out, r, &gather);
}

// --- Reader -------------------------------------------------------------------

uint8_t Reader::peek() const {
  // Every read goes through peek or take, so running past end_ throws instead of reading outside
  // the buffer.
  if (p_ >= end_) throw ProtocolError("Truncated message");
  return *p_;
}

uint8_t Reader::byte() {
  uint8_t b = peek();
  ++p_;
  return b;
}

const uint8_t* Reader::take(size_t n) {
  // Comparing n with remaining() avoids forming a pointer past end_.
  if (n > remaining()) throw ProtocolError("Truncated message");
  const uint8_t* at = p_;
  p_ += n;
  return at;
}

// For example, bytes 0x01 0x00 with n = 2 give 256.
uint64_t Reader::bigEndian(size_t n) {
  const uint8_t* b = take(n);
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

bool Reader::isString() const {
  // Looks only at the tag and never throws: at the end of input the answer is false.
  if (!remaining()) return false;
  uint8_t b = peek();
  return (b >= 0xa0 && b <= 0xbf) || (b >= 0xd9 && b <= 0xdb);
}

bool Reader::isInteger() const {
  if (!remaining()) return false;
  uint8_t b = peek();
  return b <= 0x7f || b >= 0xe0 || (b >= 0xcc && b <= 0xd3);
}

uint32_t Reader::containerSize(uint8_t tag, uint8_t fixBase, uint8_t fixMask, uint8_t t16,
                               uint8_t t32, const char* what) {
  // Fix forms carry the count in the low bits, so with fixBase 0x90 and mask 0x0f, tag 0x93 is an
  // array of 3. The 16- and 32-bit forms read the count after the tag; any other tag throws.
  if ((tag & ~fixMask) == fixBase) return tag & fixMask;
  if (tag == t16) return static_cast<uint32_t>(bigEndian(2));
  if (tag == t32) return static_cast<uint32_t>(bigEndian(4));
  throw ProtocolError(std::string("Expected ") + what);
}

uint32_t Reader::readArrayHeader() { return containerSize(byte(), 0x90, 0x0f, 0xdc, 0xdd, "an array"); }
uint32_t Reader::readMapHeader() { return containerSize(byte(), 0x80, 0x0f, 0xde, 0xdf, "a map"); }

std::string Reader::readString() {
  uint8_t tag = byte();
  size_t n;
  if (tag >= 0xa0 && tag <= 0xbf) {
    n = tag & 0x1f;
  } else if (tag >= 0xd9 && tag <= 0xdb) {
    // str 8/16/32 read a length field of 1 << (tag - 0xd9) bytes, that is 1, 2 or 4.
    n = static_cast<size_t>(bigEndian(size_t{1} << (tag - 0xd9)));
  } else {
    throw ProtocolError("Expected a string");
  }
  const uint8_t* s = take(n);
  return std::string(reinterpret_cast<const char*>(s), n);
}

int64_t Reader::readInt() {
  uint8_t tag = byte();
  if (tag <= 0x7f) return tag;
  // Tags 0xe0 to 0xff are negative fixints and sign-extend through int8, so 0xff reads as -1.
  if (tag >= 0xe0) return static_cast<int8_t>(tag);
  switch (tag) {
    case 0xcc: return static_cast<int64_t>(bigEndian(1));
    case 0xcd: return static_cast<int64_t>(bigEndian(2));
    case 0xce: return static_cast<int64_t>(bigEndian(4));
    case 0xcf: {
      uint64_t v = bigEndian(8);
      // A uint 64 above INT64_MAX cannot be returned as int64; readUInt accepts such values.
      if (v > static_cast<uint64_t>(INT64_MAX)) throw ProtocolError("Integer out of range");
      return static_cast<int64_t>(v);
    }
    case 0xd0: return static_cast<int8_t>(bigEndian(1));
    case 0xd1: return static_cast<int16_t>(bigEndian(2));
    case 0xd2: return static_cast<int32_t>(bigEndian(4));
    case 0xd3: return static_cast<int64_t>(bigEndian(8));
    default: throw ProtocolError("Expected an integer");
  }
}

uint64_t Reader::readUInt() {
  // uint 64 is read here directly, so values above INT64_MAX that readInt rejects come through.
  if (remaining() && peek() == 0xcf) {
    ++p_;
    return bigEndian(8);
  }
  int64_t v = readInt();
  if (v < 0) throw ProtocolError("Expected a non-negative integer");
  return static_cast<uint64_t>(v);
}

// Maps are walked key and value alike, 2n values in all. Any other value goes through readVariant
// with its result ignored, which consumes it whether or not it is a VARIANT. Depth grows at each
// map level, so deep nesting still throws.
void Reader::skip(int depth) {
  Variant ignored;
  std::string why;
  if (depth > kMaxDepth) throw ProtocolError("Nesting too deep");
  uint8_t tag = peek();
  bool isMap = (tag >= 0x80 && tag <= 0x8f) || tag == 0xde || tag == 0xdf;
  if (!isMap) {
    readVariant(ignored, why, depth);
    return;
  }
  uint32_t n = readMapHeader();
  for (uint64_t i = 0; i < uint64_t{n} * 2; ++i) skip(depth + 1);
}

// d points at exactly n payload bytes already taken from the input, so a false return still leaves
// the value consumed. Known types with a wrong size reach the "malformed" reason, while unknown
// types return their own.
bool Reader::readExt(uint8_t type, const uint8_t* d, size_t n, Variant& out, std::string& why) {
  auto be = [d](size_t from, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 8) | d[from + i];
    return v;
  };
  switch (type) {
    case kExtEmpty:
      if (n == 0) {
        out = Variant();
        return true;
      }
      break;
    case kExtDate:
      if (n == 8) {
        out = Variant::date(std::bit_cast<double>(be(0, 8)));
        return true;
      }
      break;
    case kExtCurrency:
      if (n == 8) {
        out = Variant::currencyScaled(static_cast<int64_t>(be(0, 8)));
        return true;
      }
      break;
    case kExtTypedInteger: {
      if (n < 2) break;
      VarType vt = static_cast<VarType>(d[0]);
      int width = integerWidth(vt);
      // Malformed when the VarType has no typed form (width 0) or when the size is not width + 1.
      if (width == 0 || n != static_cast<size_t>(width) + 1) break;
      uint64_t bits = be(1, static_cast<size_t>(width));
      switch (vt) {
        // I1 and I2 sign-extend through their narrow types; UI1, UI2 and UI4 keep the
        // zero-extended bits.
        case VarType::I1: out = Variant::integer(vt, static_cast<int8_t>(bits)); break;
        case VarType::I2: out = Variant::integer(vt, static_cast<int16_t>(bits)); break;
        case VarType::I8: out = Variant(static_cast<int64_t>(bits)); break;
        case VarType::UI8: out = Variant::ui8(bits); break;
        default: out = Variant::integer(vt, static_cast<int64_t>(bits)); break;
      }
      return true;
    }
    default:
      why = "ext type " + std::to_string(type) + " is no VARIANT";
      return false;
  }
  why = "malformed ext type " + std::to_string(type);
  return false;
}

bool Reader::readVariant(Variant& out, std::string& why, int depth) {
  if (depth > kMaxDepth) throw ProtocolError("Nesting too deep");
  uint8_t tag = peek();
  if (tag <= 0x7f || tag >= 0xe0 || (tag >= 0xcc && tag <= 0xd3)) {
    // uint 64 is handled before readInt, which would reject values above INT64_MAX; such values
    // become UI8.
    if (tag == 0xcf) {
      ++p_;
      uint64_t v = bigEndian(8);
      if (v > static_cast<uint64_t>(INT64_MAX)) {
        out = Variant::ui8(v);
        return true;
      }
      // For example, a uint 64 holding 5 becomes a 32-bit Variant, and one holding 2^40 becomes a
      // 64-bit one.
      out = v <= INT32_MAX ? Variant(static_cast<int32_t>(v)) : Variant(static_cast<int64_t>(v));
      return true;
    }
    int64_t v = readInt();
    // Any value that fits 32 bits decodes as 32-bit whatever width it was sent with.
    out = v >= INT32_MIN && v <= INT32_MAX ? Variant(static_cast<int32_t>(v)) : Variant(v);
    return true;
  }
  if ((tag >= 0xa0 && tag <= 0xbf) || (tag >= 0xd9 && tag <= 0xdb)) {
    out = Variant(readString());
    return true;
  }
  if ((tag >= 0x90 && tag <= 0x9f) || tag == 0xdc || tag == 0xdd) {
    uint32_t n = readArrayHeader();
    Variant::Array items;
    // Each element takes at least one byte, so this never over-reserves.
    items.reserve(std::min<size_t>(n, remaining()));
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) {
      Variant item;
      std::string itemWhy;
      // After a failed element the rest are still read so the whole array is consumed. Only the
      // first failure's index and reason are kept, and no array is produced.
      if (!readVariant(item, itemWhy, depth + 1)) {
        if (ok) why = "element " + std::to_string(i) + ": " + itemWhy;
        ok = false;
      }
      if (ok) items.push_back(std::move(item));
    }
    if (ok) out = Variant(std::move(items));
    return ok;
  }
  if ((tag >= 0x80 && tag <= 0x8f) || tag == 0xde || tag == 0xdf) {
    // skip consumes the whole map so the bytes after it stay in step.
    skip(depth);
    why = "a map is no VARIANT";
    return false;
  }
  // The remaining forms consume their tag here; the branches above did so inside readInt,
  // readString or readArrayHeader.
  ++p_;
  switch (tag) {
    case 0xc0: out = Variant::null(); return true;
    case 0xc2: out = Variant(false); return true;
    case 0xc3: out = Variant(true); return true;
    case 0xca: out = Variant::r4(std::bit_cast<float>(static_cast<uint32_t>(bigEndian(4)))); return true;
    case 0xcb: out = Variant(std::bit_cast<double>(bigEndian(8))); return true;
    case 0xc4: case 0xc5: case 0xc6: {
      // bin 8/16/32 read a length field of 1 << (tag - 0xc4) bytes.
      size_t n = static_cast<size_t>(bigEndian(size_t{1} << (tag - 0xc4)));
      const uint8_t* b = take(n);
      out = Variant(Variant::Bytes(b, b + n));
      return true;
    }
    case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8: {
      // fixext payload size is 1 << (tag - 0xd4), so 0xd7 gives 8; the type byte precedes the
      // payload.
      size_t n = size_t{1} << (tag - 0xd4);
      uint8_t type = byte();
      return readExt(type, take(n), n, out, why);
    }
    case 0xc7: case 0xc8: case 0xc9: {
      size_t n = static_cast<size_t>(bigEndian(size_t{1} << (tag - 0xc7)));
      uint8_t type = byte();
      return readExt(type, take(n), n, out, why);
    }
    default:
      // Every other tag is handled above, so only 0xc1 arrives here.
      throw ProtocolError("Bad MessagePack byte");
  }
}

// --- messages -----------------------------------------------------------------

void decodeRequest(const uint8_t* data, size_t size, Request& out) {
  Reader r(data, size);
  if (r.readArrayHeader() != 4) throw ProtocolError("A request is an array of 4");
  if (!r.isInteger() || r.readInt() != 0) throw ProtocolError("Not a request");
  if (!r.isInteger()) throw ProtocolError("Bad msgid");
  uint64_t msgid = r.readUInt();
  // msgid must fit 32 bits; readUInt has already rejected negatives.
  if (msgid > UINT32_MAX) throw ProtocolError("Bad msgid");
  out.msgid = static_cast<uint32_t>(msgid);
  if (r.isString()) {
    out.byName = true;
    out.methodName = r.readString();
  } else if (r.isInteger()) {
    int64_t id = r.readInt();
    if (id < INT32_MIN || id > INT32_MAX) throw ProtocolError("Bad DISPID");
    out.byName = false;
    out.methodName.clear();
    out.dispid = static_cast<int32_t>(id);
  } else {
    throw ProtocolError("Bad method");
  }
  uint32_t n = r.readArrayHeader();
  out.params.clear();
  // A declared count larger than the bytes left cannot force a large reservation, since every
  // element takes at least one byte.
  out.params.reserve(std::min<size_t>(n, r.remaining()));
  out.badParam = -1;
  out.badParamReason.clear();
  for (uint32_t i = 0; i < n; ++i) {
    Variant v;
    std::string why;
    // A parameter that is no VARIANT still leaves a default Variant in params, so indices match
    // the call. Only the first such index and its reason are kept. Depth starts at 1 for the
    // enclosing params array.
    if (!r.readVariant(v, why, 1) && out.badParam < 0) {
      out.badParam = static_cast<int>(i);
      out.badParamReason = std::move(why);
    }
    out.params.push_back(std::move(v));
  }
  if (r.remaining()) throw ProtocolError("Trailing bytes after the request");
}

void decodeResponse(const uint8_t* data, size_t size, DecodedResponse& out) {
  Reader r(data, size);
  if (r.readArrayHeader() != 4) throw ProtocolError("A response is an array of 4");
  if (!r.isInteger() || r.readInt() != 1) throw ProtocolError("Not a response");
  uint64_t msgid = r.readUInt();
  if (msgid > UINT32_MAX) throw ProtocolError("Bad msgid");
  out.msgid = static_cast<uint32_t>(msgid);
  out.values.clear();
  out.rawResult.clear();
  out.valuesDecoded = false;
  // Success: the error slot is nil and r.skip() consumes it.
  if (r.isNil()) {
    r.skip();
    out.ok = true;
    out.hresult = 0;
    out.description.clear();
    out.source.clear();
    // rawResult covers the whole result array from its header. It is kept even when an element is
    // no VARIANT; values is then emptied and valuesDecoded stays false.
    const uint8_t* start = r.position();
    uint32_t n = r.readArrayHeader();
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) {
      Variant v;
      std::string why;
      if (!r.readVariant(v, why, 1)) ok = false;
      out.values.push_back(std::move(v));
    }
    out.rawResult.assign(reinterpret_cast<const char*>(start), r.position() - start);
    out.valuesDecoded = ok;
    if (!ok) out.values.clear();
  } else {
    if (r.readArrayHeader() != 3) throw ProtocolError("An error is an array of 3");
    int64_t status = r.readInt();
    // Both the signed and the unsigned 32-bit form of a status are accepted, so 4294967295 and -1
    // both give hresult -1.
    if (status < INT32_MIN || status > UINT32_MAX) throw ProtocolError("Bad status");
    out.ok = false;
    out.hresult = static_cast<int32_t>(static_cast<uint32_t>(status));
    out.description = r.readString();
    out.source = r.readString();
    if (!r.isNil()) throw ProtocolError("A failed call has no result");
    r.skip();
  }
  if (r.remaining()) throw ProtocolError("Trailing bytes after the response");
}

}  // namespace quill::rpc
