/*
 * Checks the wire encoding of variants, requests and responses against what msgpack-cxx itself
 * writes and reads. packed runs a writer lambda into a buffer, so every expectation is produced by
 * the library rather than typed out as bytes. forms pairs each Variant with its expected writer;
 * each form is encoded, compared, and read back with Reader. Further tests cover integers typed by
 * value, inputs that are no variant, request and response layouts, responses whose large payloads
 * stay outside the buffer, malformed requests raising ProtocolError, a bad parameter that is
 * marked rather than fatal, and deep nesting.
 */
#include "rpc/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <msgpack.hpp>
#include <ostream>

#include "tests/rpc/test_objects.h"

namespace quill::rpc {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

std::string packed(const std::function<void(Packer&)>& write) {
  msgpack::sbuffer buf;
  Packer pk(buf);
  write(pk);
  return std::string(buf.data(), buf.size());
}

// The ext header, with the body's length and type, is followed by the body.
void packExt(Packer& pk, int8_t type, const std::string& body) {
  pk.pack_ext(body.size(), type);
  pk.pack_ext_body(body.data(), body.size());
}

// Fills from the last byte backwards, taking the low 8 bits at each step; e.g. bigEndian(0x1234,
// 2) gives 0x12 0x34, and bits above `bytes` bytes are dropped.
std::string bigEndian(uint64_t v, int bytes) {
  std::string s(static_cast<size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
  return s;
}

// A typed integer's ext body: one byte for the VarType, then the value in `width` big-endian
// bytes. I2 -300 is passed as 0xfed4, which is 65536 - 300.
std::string typedInt(VarType vt, uint64_t bits, int width) {
  return std::string(1, static_cast<char>(vt)) + bigEndian(bits, width);
}

struct Form {
  const char* what;
  Variant value;
  // Kept as a writer rather than bytes, so it is packed fresh for each comparison.
  std::function<void(Packer&)> expected;  // the protocol's form, written by msgpack-cxx
};

std::vector<Form> forms() {
  // The ext types these forms use are 1 for Empty with an empty body, 2 for DATE as the double's
  // bits, 3 for CY as a scaled int64, and 4 for typed integers; I4, bool, nil, float, double,
  // string, binary and array use msgpack's own types.
  return {
      {"Empty", Variant(), [](Packer& p) { packExt(p, 1, ""); }},
      {"Null", Variant::null(), [](Packer& p) { p.pack_nil(); }},
      {"true", Variant(true), [](Packer& p) { p.pack_true(); }},
      {"false", Variant(false), [](Packer& p) { p.pack_false(); }},
      {"I4 small", Variant(int32_t{7}), [](Packer& p) { p.pack(7); }},
      {"I4 negative", Variant(int32_t{-70000}), [](Packer& p) { p.pack(-70000); }},
      {"I4 max", Variant(INT32_MAX), [](Packer& p) { p.pack(INT32_MAX); }},
      {"I4 min", Variant(INT32_MIN), [](Packer& p) { p.pack(INT32_MIN); }},
      {"I1", Variant::integer(VarType::I1, -5),
       [](Packer& p) { packExt(p, 4, typedInt(VarType::I1, 0xfb, 1)); }},
      {"I2", Variant::integer(VarType::I2, -300),
       [](Packer& p) { packExt(p, 4, typedInt(VarType::I2, 0xfed4, 2)); }},
      {"UI1", Variant::integer(VarType::UI1, 200),
       [](Packer& p) { packExt(p, 4, typedInt(VarType::UI1, 200, 1)); }},
      {"UI2", Variant::integer(VarType::UI2, 60000),
       [](Packer& p) { packExt(p, 4, typedInt(VarType::UI2, 60000, 2)); }},
      {"UI4", Variant::integer(VarType::UI4, 4000000000),
       [](Packer& p) { packExt(p, 4, typedInt(VarType::UI4, 4000000000u, 4)); }},
      {"I8", Variant(int64_t{-5000000000000}),
       [](Packer& p) { packExt(p, 4, typedInt(VarType::I8, static_cast<uint64_t>(int64_t{-5000000000000}), 8)); }},
      {"UI8", Variant::ui8(UINT64_MAX), [](Packer& p) { packExt(p, 4, typedInt(VarType::UI8, UINT64_MAX, 8)); }},
      {"R4", Variant::r4(1.5f), [](Packer& p) { p.pack_float(1.5f); }},
      {"R8", Variant(-2.25), [](Packer& p) { p.pack_double(-2.25); }},
      {"CY", Variant::currencyScaled(-123456),
       [](Packer& p) { packExt(p, 3, bigEndian(static_cast<uint64_t>(int64_t{-123456}), 8)); }},
      {"DATE", Variant::date(45000.75),
       [](Packer& p) { packExt(p, 2, bigEndian(std::bit_cast<uint64_t>(45000.75), 8)); }},
      {"BSTR", Variant("中文 text"), [](Packer& p) { p.pack(std::string("中文 text")); }},
      {"BSTR long", Variant(std::string(300, 'x')), [](Packer& p) { p.pack(std::string(300, 'x')); }},
      {"bytes", Variant(Variant::Bytes{0, 1, 255}),
       [](Packer& p) {
         // Bytes use the binary type, not the string type.
         p.pack_bin(3);
         p.pack_bin_body("\x00\x01\xff", 3);
       }},
      {"array", Variant(Variant::Array{Variant(int32_t{1}), Variant("a"), Variant(), Variant(Variant::Array{Variant::null()})}),
       [](Packer& p) {
         p.pack_array(4);
         p.pack(1);
         p.pack(std::string("a"));
         // An Empty nested in an array keeps its ext form.
         packExt(p, 1, "");
         p.pack_array(1);
         p.pack_nil();
       }},
  };
}

// Both directions: encodeVariant must give exactly the library's bytes, and Reader must read those
// bytes back to an equal Variant with nothing left over.
TEST(WireTest, EveryVariantFormBothWays) {
  for (const Form& f : forms()) {
    SCOPED_TRACE(f.what);
    std::string expected = packed(f.expected);
    std::string mine;
    encodeVariant(mine, f.value);
    EXPECT_EQ(mine, expected);
    Reader r(reinterpret_cast<const uint8_t*>(expected.data()), expected.size());
    Variant back;
    std::string why;
    ASSERT_TRUE(r.readVariant(back, why)) << why;
    EXPECT_EQ(back, f.value);
    EXPECT_EQ(r.remaining(), 0u);
  }
}

// Reads a single variant and optionally hands back its success and reason; every caller also
// expects the whole input to be consumed.
Variant decodeOne(const std::string& bytes, bool* ok = nullptr, std::string* why = nullptr) {
  Reader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Variant v;
  std::string reason;
  bool good = r.readVariant(v, reason);
  if (ok) *ok = good;
  if (why) *why = reason;
  EXPECT_EQ(r.remaining(), 0u);
  return v;
}

TEST(WireTest, IntegersDecodeByTheirValueNotTheirEncoding) {
  // msgpack-cxx writes uint 8/16/32/64 and int 8/16/32/64 as it likes; the
  // value decides the VARIANT type.
  EXPECT_EQ(decodeOne(std::string("\xd3", 1) + bigEndian(5, 8)), Variant(int32_t{5}));
  EXPECT_EQ(decodeOne(std::string("\xcf", 1) + bigEndian(1ull << 40, 8)), Variant(int64_t{1} << 40));
  EXPECT_EQ(decodeOne(std::string("\xce", 1) + bigEndian(3000000000u, 4)), Variant(int64_t{3000000000}));
  EXPECT_EQ(decodeOne(std::string("\xcf", 1) + bigEndian(UINT64_MAX, 8)), Variant::ui8(UINT64_MAX));
  EXPECT_EQ(decodeOne(std::string("\xd0\x80", 2)), Variant(int32_t{-128}));
}

TEST(WireTest, MapsAndForeignExtsAreNoVariants) {
  struct Case {
    const char* what;
    std::function<void(Packer&)> write;
  } cases[] = {
      {"map", [](Packer& p) { p.pack_map(1); p.pack(1); p.pack(2); }},
      {"map inside an array", [](Packer& p) { p.pack_array(2); p.pack(1); p.pack_map(0); }},
      {"ext 9", [](Packer& p) { packExt(p, 9, "ab"); }},
      {"typed integer with an unknown VT", [](Packer& p) { packExt(p, 4, typedInt(VarType::I4, 1, 4)); }},
      {"typed integer of the wrong width", [](Packer& p) { packExt(p, 4, typedInt(VarType::I2, 1, 4)); }},
      {"Empty with a body", [](Packer& p) { packExt(p, 1, "x"); }},
      {"DATE of 4 bytes", [](Packer& p) { packExt(p, 2, "abcd"); }},
  };
  // Every case must make readVariant return false with a non-empty reason: a map at the top or
  // nested, an ext type outside the known set, a typed integer with a VarType not allowed there or
  // of the wrong width, an Empty with a body, and a DATE that is not 8 bytes long.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = true;
    std::string why;
    decodeOne(packed(c.write), &ok, &why);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(why.empty());
  }
}

TEST(WireTest, RequestRoundTripAndDecodedByAnotherCodec) {
  std::string bytes;
  // A non-empty method name makes the request byName.
  encodeRequest(bytes, 77, "GetStrings", 0, {Variant(int32_t{1}), Variant("x")});
  Request req;
  decodeRequest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), req);
  EXPECT_EQ(req.msgid, 77u);
  EXPECT_TRUE(req.byName);
  EXPECT_EQ(req.methodName, "GetStrings");
  ASSERT_EQ(req.params.size(), 2u);
  EXPECT_EQ(req.params[1], Variant("x"));

  std::string byId;
  // An empty name with dispid 312 decodes as a call by id; req is reused, so byName and dispid
  // must be overwritten.
  encodeRequest(byId, 1, "", 312, {});
  decodeRequest(reinterpret_cast<const uint8_t*>(byId.data()), byId.size(), req);
  EXPECT_FALSE(req.byName);
  EXPECT_EQ(req.dispid, 312);

  // msgpack-cxx reads the same bytes as a four-element array with 0 first and the method name
  // third.
  auto handle = msgpack::unpack(bytes.data(), bytes.size());
  auto arr = handle.get().as<std::vector<msgpack::object>>();
  ASSERT_EQ(arr.size(), 4u);
  EXPECT_EQ(arr[0].as<int>(), 0);
  EXPECT_EQ(arr[2].as<std::string>(), "GetStrings");
}

TEST(WireTest, ResponsesAsTheProtocolLaysThemOut) {
  Response ok;
  ok.msgid = 9;
  ok.values = {Variant::null(), Variant("out")};
  std::string bytes;
  encodeResponse(bytes, ok);
  auto h = msgpack::unpack(bytes.data(), bytes.size());
  auto arr = h.get().as<std::vector<msgpack::object>>();
  ASSERT_EQ(arr.size(), 4u);
  // The response layout is type 1, msgid, error, then result; on success the error is nil, and a
  // null value stays nil in the result array.
  EXPECT_EQ(arr[0].as<int>(), 1);
  EXPECT_EQ(arr[1].as<uint32_t>(), 9u);
  EXPECT_TRUE(arr[2].is_nil());
  auto result = arr[3].as<std::vector<msgpack::object>>();
  ASSERT_EQ(result.size(), 2u);
  EXPECT_TRUE(result[0].is_nil());
  EXPECT_EQ(result[1].as<std::string>(), "out");

  Response failed;
  failed.msgid = 10;
  failed.fail(static_cast<int32_t>(0x8000FFFFu), "boom", "Quillfzs.QuillFzServer");
  bytes.clear();
  encodeResponse(bytes, failed);
  h = msgpack::unpack(bytes.data(), bytes.size());
  arr = h.get().as<std::vector<msgpack::object>>();
  auto err = arr[2].as<std::vector<msgpack::object>>();
  ASSERT_EQ(err.size(), 3u);
  // The error is hresult, description and source; -2147418113 is 0x8000FFFF read as a signed
  // 32-bit value, and the result slot is nil.
  EXPECT_EQ(err[0].as<int64_t>(), -2147418113);
  EXPECT_EQ(err[1].as<std::string>(), "boom");
  EXPECT_EQ(err[2].as<std::string>(), "Quillfzs.QuillFzServer");
  EXPECT_TRUE(arr[3].is_nil());

  DecodedResponse back;
  decodeResponse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back);
  EXPECT_FALSE(back.ok);
  EXPECT_EQ(back.hresult, static_cast<int32_t>(0x8000FFFFu));
  EXPECT_EQ(back.description, "boom");
}

// Large payloads may be left where they lie and written around the rest;
// joined in order they must make exactly the copied message.
TEST(WireTest, ResponseWithPayloadsLeftInPlaceJoinsToTheSameBytes) {
  Response r;
  r.msgid = 77;
  // Distinct first and last bytes make a misplaced or shifted payload show in the comparison.
  Variant::Bytes packet(70000, 0x5a);
  packet[0] = 1;
  packet.back() = 2;
  Variant::Array nested{Variant(std::string(300, 'y')), Variant(Variant::Bytes{}), Variant(std::string())};
  r.values = {Variant(int32_t{0}), Variant(packet), Variant(std::string(40, 'x')), Variant(nested)};
  std::string copied;
  encodeResponse(copied, r);
  struct Case {
    size_t from;
    size_t parts;
  };
  // `from` is the smallest payload size left outside. At 1 and at 40 there are three parts: the
  // 70,000-byte packet, the 300-byte string and the 40-byte string, so the bound is inclusive; the
  // empty ones are 0 bytes and are never left out. At 41 there are two, at 65,536 only the packet,
  // and at 2^30 none.
  const Case cases[] = {{1, 3}, {40, 3}, {41, 2}, {64 << 10, 1}, {size_t{1} << 30, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    std::string out;
    std::vector<OutsidePart> outside;
    encodeResponse(out, r, outside, c.from);
    EXPECT_EQ(outside.size(), c.parts);
    std::string joined;
    size_t at = 0;
    // `at` is each part's offset in `out`, which never holds the payload bytes; so after each part
    // the copy resumes at part.at, not part.at + size, and the offsets must not decrease.
    for (const OutsidePart& part : outside) {
      ASSERT_LE(at, part.at);
      joined.append(out, at, part.at - at);
      joined.append(reinterpret_cast<const char*>(part.data), part.size);
      at = part.at;
    }
    joined.append(out, at, std::string::npos);
    EXPECT_EQ(joined, copied);
  }
}

TEST(WireTest, WhatIsNoRequestIsAProtocolError) {
  struct Case {
    const char* what;
    std::function<void(Packer&)> write;
  } cases[] = {
      {"not an array", [](Packer& p) { p.pack(1); }},
      {"three elements", [](Packer& p) { p.pack_array(3); p.pack(0); p.pack(1); p.pack(std::string("m")); }},
      {"a response", [](Packer& p) { p.pack_array(4); p.pack(1); p.pack(1); p.pack_nil(); p.pack_nil(); }},
      {"negative msgid", [](Packer& p) { p.pack_array(4); p.pack(0); p.pack(-1); p.pack(std::string("m")); p.pack_array(0); }},
      {"msgid over 32 bits", [](Packer& p) { p.pack_array(4); p.pack(0); p.pack(uint64_t{1} << 33); p.pack(std::string("m")); p.pack_array(0); }},
      {"method nil", [](Packer& p) { p.pack_array(4); p.pack(0); p.pack(1); p.pack_nil(); p.pack_array(0); }},
      {"params a map", [](Packer& p) { p.pack_array(4); p.pack(0); p.pack(1); p.pack(std::string("m")); p.pack_map(0); }},
      {"truncated", [](Packer& p) { p.pack_array(4); p.pack(0); p.pack(1); }},
  };
  // Every case is valid msgpack but not a request, so decodeRequest must throw ProtocolError
  // rather than return.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = packed(c.write);
    Request req;
    EXPECT_THROW(decodeRequest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), req), ProtocolError);
  }
  // Written as raw bytes because Packer cannot produce this input.
  const uint8_t reserved[] = {0x94, 0x00, 0x01, 0xc1, 0x90};
  Request req;
  EXPECT_THROW(decodeRequest(reserved, sizeof reserved, req), ProtocolError);
}

TEST(WireTest, ParamThatIsNoVariantIsMarkedNotFatal) {
  // The params are 1, a map, then "after": the map's index is recorded in badParam, and decoding
  // goes on to read the third parameter, so only the call can fail.
  std::string bytes = packed([](Packer& p) {
    p.pack_array(4);
    p.pack(0);
    p.pack(3);
    p.pack(std::string("X"));
    p.pack_array(3);
    p.pack(1);
    p.pack_map(1);
    p.pack(1);
    p.pack(2);
    p.pack(std::string("after"));
  });
  Request req;
  decodeRequest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), req);
  EXPECT_EQ(req.badParam, 1);
  ASSERT_EQ(req.params.size(), 3u);
  EXPECT_EQ(req.params[2], Variant("after"));
}

TEST(WireTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // 100,000 repeated nesting bytes; readVariant must throw ProtocolError instead of recursing that
  // deep.
  std::string bytes(100000, '\x91');
  bytes.push_back('\x01');
  Reader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Variant v;
  std::string why;
  EXPECT_THROW(r.readVariant(v, why), ProtocolError);
}

}  // namespace
}  // namespace quill::rpc
