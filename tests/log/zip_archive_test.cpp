/*
 * Tests writeZipArchive, which puts one file into an archive holding a single named entry,
 * encrypted with the given password. A fixed archive from another zip program first shows that the
 * tests' reader decodes the standard format, so the round trips after it test the writer against
 * an independent reader; where /usr/bin/unzip exists it is a second reader. The function returns
 * false and leaves no new archive when the source is missing or a stop flag is already set.
 */
#include "log/log_zip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/log/log_test_util.h"

namespace quill {
namespace {

using testing::ScratchFolder;
using testing::readFile;
using testing::readZip;
using testing::writeFile;

constexpr char kPassword[] = "Test-Archive-Password/2024!";

// An archive Info-ZIP's zip made with "zip -P Ka-Password_123!": proves the
// tests' reader decodes the standard, so the round trips below mean something.
const unsigned char kInfoZipArchive[] =
    "\x50\x4B\x03\x04\x0A\x00\x09\x00\x00\x00\xF2\x48\x8D\x5D\xD4\x47\x70\x8D\x31\x00\x00\x00\x25\x00"
    "\x00\x00\x06\x00\x00\x00\x6B\x61\x2E\x6C\x6F\x67\x20\x03\x7B\x66\xCA\x69\xF8\x6E\x6C\x50\x8C\x56"
    "\xC8\x89\xB7\x07\x97\x8A\xE2\x84\x1D\x36\xB7\x62\xDD\x45\xA9\xEB\x7B\x27\x18\x05\xD0\x1B\x92\x22"
    "\x54\xFA\xFF\xB3\xCC\x1B\xDD\x73\xB5\x84\x1F\x3B\x0E\x50\x4B\x07\x08\xD4\x47\x70\x8D\x31\x00\x00"
    "\x00\x25\x00\x00\x00\x50\x4B\x01\x02\x1E\x03\x0A\x00\x09\x00\x00\x00\xF2\x48\x8D\x5D\xD4\x47\x70"
    "\x8D\x31\x00\x00\x00\x25\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\xA4\x81\x00"
    "\x00\x00\x00\x6B\x61\x2E\x6C\x6F\x67\x50\x4B\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x34\x00\x00"
    "\x00\x65\x00\x00\x00\x00\x00";

TEST(ZipArchiveTest, ReaderDecodesAnArchiveOfAnotherProgram) {
  ScratchFolder folder;
  // sizeof counts the literal's trailing NUL, which is dropped so only the archive bytes are
  // written.
  writeFile(folder.file("ka.zip"),
            std::string(reinterpret_cast<const char*>(kInfoZipArchive), sizeof kInfoZipArchive - 1));
  testing::ZipEntry entry = readZip(folder.file("ka.zip"), "Ka-Password_123!");
  EXPECT_TRUE(entry.ok);
  EXPECT_EQ(entry.data, "Known answer from Info-ZIP.\r\n日志\r\n");
  // A password one character off must fail on the check byte or the CRC.
  EXPECT_FALSE(readZip(folder.file("ka.zip"), "Ka-Password_124!").ok);
}

// Sizes around the compressor's and reader's block sizes, and empty.
TEST(ZipArchiveTest, RoundTripsContentOfAnySize) {
  ScratchFolder folder;
  // 0 makes an empty entry, 65535 and 65536 straddle 2^16 bytes, and 300001 is odd, so it fills no
  // power-of-two size exactly.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{300001}}) {
    std::string content;
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
      x = x * 1103515245u + 12345u;  // half noise, half text: both deflate paths
      // Odd positions take the generator's top byte and even ones cycle a to g, so the content
      // starts with 'a' at index 0.
      content.push_back(i % 2 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 7));
    }
    writeFile(folder.file("in.log"), content);
    ASSERT_TRUE(writeZipArchive(folder.file("in.log"), folder.file("in.log.zip"), "in.log", kPassword))
        << size;
    testing::ZipEntry entry = readZip(folder.file("in.log.zip"), kPassword);
    EXPECT_TRUE(entry.ok) << size;
    EXPECT_TRUE(entry.encrypted) << size;
    EXPECT_EQ(entry.entries, 1);
    EXPECT_EQ(entry.name, "in.log");
    // EXPECT_TRUE on == keeps a failure from printing up to 300001 bytes of content.
    EXPECT_TRUE(entry.data == content) << size;
  }
}

TEST(ZipArchiveTest, MissingSourceLeavesNoArchive) {
  ScratchFolder folder;
  writeFile(folder.file("gone.log.zip"), "older archive");
  EXPECT_FALSE(writeZipArchive(folder.file("gone.log"), folder.file("gone.log.zip"), "gone.log",
                               kPassword));
  // The failed call must leave the earlier archive at that path byte for byte.
  EXPECT_EQ(readFile(folder.file("gone.log.zip")), "older archive");
}

TEST(ZipArchiveTest, StopRequestAbandonsTheArchive) {
  ScratchFolder folder;
  writeFile(folder.file("big.log"), std::string(200000, 'z'));
  // stop is set before the call, so the writer gives up, no archive is left and the source stays
  // whole.
  std::atomic<bool> stop{true};
  EXPECT_FALSE(writeZipArchive(folder.file("big.log"), folder.file("big.log.zip"), "big.log",
                               kPassword, &stop));
  EXPECT_FALSE(testing::fileExists(folder.file("big.log.zip")));
  EXPECT_EQ(readFile(folder.file("big.log")).size(), 200000u);
}

// A second, independent reader when the machine has one.
TEST(ZipArchiveTest, InfoZipUnzipOpensTheArchive) {
  if (!std::filesystem::exists("/usr/bin/unzip")) GTEST_SKIP() << "Info-ZIP unzip not installed";
  ScratchFolder folder;
  writeFile(folder.file("20240301.log"), "line one\r\n单据\r\n");
  ASSERT_TRUE(writeZipArchive(folder.file("20240301.log"), folder.file("a.zip"), "20240301.log",
                              kPassword));
  // The password and paths go into the shell inside single quotes; neither holds one.
  std::string command = "/usr/bin/unzip -qq -P '" + std::string(kPassword) + "' -d '" +
                        folder.file("out") + "' '" + folder.file("a.zip") + "' 2>/dev/null";
  // unzip exits with 0 only when extraction succeeds; with the wrong password below its exit code
  // must be non-zero.
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(folder.file("out/20240301.log")), "line one\r\n单据\r\n");
  std::string wrong = "/usr/bin/unzip -qq -P wrong -d '" + folder.file("bad") + "' '" +
                      folder.file("a.zip") + "' >/dev/null 2>&1";
  EXPECT_NE(std::system(wrong.c_str()), 0);
}

}  // namespace
}  // namespace quill
