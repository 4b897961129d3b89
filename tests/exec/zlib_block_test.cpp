#include "exec/zlib_block.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>

#include "core/error.h"

namespace quill::exec {
namespace {

std::vector<uint8_t> sample(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>("<ROW ID=\"12\"/>"[i % 14] + i / 97);
  return data;
}

TEST(ZlibBlockTest, LengthThenALevelOneZlibStream) {
  std::vector<uint8_t> data = sample(1000);
  std::vector<uint8_t> block = zlibBlock(data);
  ASSERT_GT(block.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 6),
            (std::vector<uint8_t>{0xE8, 0x03, 0x00, 0x00, 0x78, 0x01}));
  // The stream is what zlib's own level-1 compression gives (window 15, memory level 8).
  std::vector<uint8_t> reference(compressBound(data.size()));
  uLongf size = reference.size();
  ASSERT_EQ(compress2(reference.data(), &size, data.data(), data.size(), 1), Z_OK);
  reference.resize(size);
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 4, block.end()), reference);
  EXPECT_EQ(readZlibBlock(block), data);
}

TEST(ZlibBlockTest, EmptyInputGivesAnEmptyBlock) {
  EXPECT_TRUE(zlibBlock(std::vector<uint8_t>{}).empty());
  EXPECT_TRUE(readZlibBlock(std::vector<uint8_t>{}).empty());
}

TEST(ZlibBlockTest, DamagedBlocksFail) {
  std::vector<uint8_t> block = zlibBlock(sample(5000));
  std::vector<uint8_t> longer = block, shorter = block, cut = block, flipped = block;
  longer[0] += 1;   // announces one byte more than the stream holds
  shorter[0] -= 1;  // one byte less
  cut.resize(cut.size() - 5);
  flipped[block.size() - 1] ^= 0xFF;  // Adler-32 no longer matches
  for (const auto& bad : {longer, shorter, cut, flipped, std::vector<uint8_t>{1, 2, 3}}) {
    EXPECT_THROW(readZlibBlock(bad), QuillError);
  }
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x01, 0x03, 0x00};
  EXPECT_THROW(readZlibBlock(huge), QuillError);
}

TEST(ZlibBlockTest, PacketCompression) {
  // A packet of 1000 bytes as OpenProcNew compresses it.
  Variant packet(sample(1000));
  Variant compressed = compressPacket(packet);
  ASSERT_EQ(compressed.type(), VarType::ByteArray);
  const Variant::Bytes& bytes = compressed.rawBytes();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6),
            (std::vector<uint8_t>{0xE8, 0x03, 0x00, 0x00, 0x78, 0x01}));
  EXPECT_EQ(readZlibBlock(bytes), packet.rawBytes());
  EXPECT_THROW(compressPacket(Variant("<DATAPACKET/>")), QuillError);
  EXPECT_THROW(compressPacket(Variant::null()), QuillError);
}

TEST(ZlibBlockTest, CompressionThreshold) {
  Variant packet(sample(1000));
  struct Case {
    const char* label;
    std::optional<Variant> threshold;
    bool compress;
  } cases[] = {
      {"no threshold", std::nullopt, false},
      {"500", Variant(500), true},
      {"0 compresses more than one byte", Variant(0), true},
      {"size - 2", Variant(998), true},
      {"size - 1", Variant(999), false},
      {"one-byte integer", Variant::integer(VarType::I1, -1), true},
      {"boolean true is -1", Variant(true), true},
      {"text of digits", Variant("0"), false},
      {"double", Variant(0.0), false},
      {"null", Variant::null(), false},
      {"too large for 32 bits", Variant(int64_t{1} << 40), false},
      {"negative beyond 32 bits", Variant(-(int64_t{1} << 40)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packetOverThreshold(c.threshold ? &*c.threshold : nullptr, packet), c.compress) << c.label;
  }
  Variant one(Variant::Bytes{'x'});
  Variant zero = Variant(0);
  EXPECT_FALSE(packetOverThreshold(&zero, one));
  EXPECT_FALSE(packetOverThreshold(&zero, Variant::null()));
  EXPECT_FALSE(packetOverThreshold(&zero, Variant("<DATAPACKET/>")));
}

}  // namespace
}  // namespace quill::exec
