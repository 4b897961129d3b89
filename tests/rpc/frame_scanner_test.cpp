/*
 * Finds where the first complete wire message ends in a buffer that may hold less than one message
 * or more than one. scan returns that length, or 0 while bytes are still missing. It throws
 * ProtocolError for bytes that can never form a message, for a length past the scanner's cap, or
 * for nesting past kMaxDepth. reset prepares the scanner for the next message.
 */
#include "rpc/frame_scanner.h"

#include <gtest/gtest.h>

#include "rpc/wire.h"

namespace quill::rpc {
namespace {

std::string sampleRequest() {
  std::string s;
  // The payload mixes a 300-byte string, a 70000-byte binary and a nested array, so length
  // prefixes of several widths are crossed at every split point.
  encodeRequest(s, 5, "ProcessBillDetail", 0,
                {Variant(int32_t{1}), Variant(std::string(300, 'y')), Variant(Variant::Bytes(70000, 7)),
                 Variant(Variant::Array{Variant::date(1.5), Variant(), Variant::currencyScaled(3)})});
  return s;
}

TEST(FrameScannerTest, CompleteOnlyAtTheLastByteWhenFedInPieces) {
  std::string msg = sampleRequest();
  const auto* p = reinterpret_cast<const uint8_t*>(msg.data());
  // For each step size a new scanner is given the growing prefix from the start. Any split, down
  // to one byte at a time, must report 0 until the final byte and then exactly the message length.
  for (size_t step : {size_t{1}, size_t{3}, size_t{4096}}) {
    FrameScanner scanner(1 << 20);
    size_t have = 0, found = 0;
    while (have < msg.size() && !found) {
      have = std::min(msg.size(), have + step);
      found = scanner.scan(p, have);
      if (!found) {
        EXPECT_LT(have, msg.size());
      }
    }
    EXPECT_EQ(found, msg.size()) << "step " << step;
  }
}

TEST(FrameScannerTest, FindsTheFirstOfMessagesBackToBack) {
  std::string first = sampleRequest();
  std::string both = first + first;
  FrameScanner scanner(1 << 20);
  // Given two copies, scan reports only the first one's length.
  EXPECT_EQ(scanner.scan(reinterpret_cast<const uint8_t*>(both.data()), both.size()), first.size());
  // After reset, the second copy scanned on its own gives the same length.
  scanner.reset();
  EXPECT_EQ(scanner.scan(reinterpret_cast<const uint8_t*>(both.data()) + first.size(), first.size()), first.size());
}

TEST(FrameScannerTest, FaultsAndLimits) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"reserved byte", std::string("\x92\x01\xc1", 3)},
      {"string longer than the cap", std::string("\xdb\xff\xff\xff\xff", 5)},
      {"bin longer than the cap", std::string("\xc6\x00\x10\x00\x01", 5)},
      {"nesting too deep", std::string(kMaxDepth + 1, '\x91')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameScanner scanner(1 << 20);
    EXPECT_THROW(scanner.scan(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), ProtocolError);
  }
}

TEST(FrameScannerTest, HugeDeclaredArrayCostsOnlyWhatArrives) {
  // Four billion elements declared; the scanner waits and keeps nothing per
  // element, and faults once the bytes pass the cap.
  std::string bytes("\xdd\xff\xff\xff\xff", 5);
  // The cap is 1000 bytes. The 5-byte header plus 994 elements makes 999 bytes, which is still
  // incomplete and within the cap, so scan returns 0.
  FrameScanner scanner(1000);
  EXPECT_EQ(scanner.scan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0u);
  bytes.append(994, '\x01');
  EXPECT_EQ(scanner.scan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0u);
  // Ten more bytes make 1009, past the cap, so scan throws even though the array is still
  // incomplete.
  bytes.append(10, '\x01');
  EXPECT_THROW(scanner.scan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ProtocolError);
}

}  // namespace
}  // namespace quill::rpc
