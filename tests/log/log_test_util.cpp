/*
 * Gives the log tests a settable clock, whole-file reading and writing, CR LF line splitting and a
 * zip reader of their own. readZip opens an archive with minizip and takes the first entry's
 * stored bytes raw. It hands them to decodeEntry, which strips ZipCrypto with ZipDecoder when the
 * entry's encryption flag is set, inflates them with zlib, and checks size and CRC before the
 * entry counts as ok. FakeClock guards its one DateTime with a mutex, so a writer thread may call
 * the LogClock lambda while the test calls set.
 */
#include "tests/log/log_test_util.h"

#include <unzip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/encoding.h"

namespace quill::testing {

void FakeClock::set(DateTime now) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now;
}

DateTime FakeClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

// The lambda captures this, so the FakeClock must outlive every copy of the clock handed to a
// writer.
LogClock FakeClock::clock() {
  return [this] { return now(); };
}

// A missing file inserts no characters, so the result is an empty string rather than an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  // Parent folders are made first so tests can place files at nested paths such as old/deeper/;
  // trunc replaces any earlier content.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> logLines(const std::string& path) {
  // The file is converted from the narrow code page before splitting, so the lines compare against
  // UTF-8 literals.
  std::string text = narrowToUtf8(readFile(path));
  std::vector<std::string> lines;
  size_t start = 0;
  // Only CR LF ends a line, so a bare LF stays inside it; for "a\r\nb" the loop yields "a" and
  // leaves start at 3.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // Trailing text with no CR LF is kept but marked, so "a\r\nb" gives "a" and "b<no CR LF>"; an
  // empty file or one ending in CR LF adds nothing.
  if (start < text.size()) lines.push_back(text.substr(start) + "<no CR LF>");
  return lines;
}

namespace {

// A reader-side ZipCrypto of its own, written from APPNOTE 6.1 apart from the
// writer's, so a fault shared by both cannot hide.
class ZipDecoder {
 public:
  // The three keys start at fixed values and are stirred with each password byte in order; an
  // empty password leaves them as they start.
  explicit ZipDecoder(const std::string& password) {
    for (unsigned char c : password) update(c);
  }
  void decode(std::string& data) {
    for (char& c : data) {
      // The keystream byte depends only on the low 16 bits of the third key, with bit 1 forced on.
      uint32_t temp = (keys_[2] & 0xffff) | 2;
      unsigned char plain = static_cast<unsigned char>(c) ^ static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
      // The keys advance with the decrypted byte, not the stored one, so decoding must run over
      // the bytes in order from the first header byte.
      update(plain);
      c = static_cast<char>(plain);
    }
  }

 private:
  // One byte of a CRC-32 update done bit by bit without a table: the low byte is mixed with the
  // input, shifted eight times, then joined with the rest of the old value.
  static uint32_t crcByte(uint32_t crc, unsigned char byte) {
    uint32_t value = (crc ^ byte) & 0xff;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    return value ^ (crc >> 8);
  }
  void update(unsigned char c) {
    keys_[0] = crcByte(keys_[0], c);
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
    keys_[2] = crcByte(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }
  uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Negative window bits tell zlib the data has no zlib header or trailer, as in a zip entry. Output
// is drained 4096 bytes at a time while inflate returns Z_OK; only Z_STREAM_END counts as success,
// so truncated input returns false even after some bytes reach out.
bool inflateRaw(const std::string& in, std::string* out) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  char buffer[4096];
  int rc;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    out->append(buffer, sizeof buffer - stream.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&stream);
  return rc == Z_STREAM_END;
}

// Turns the entry's stored bytes into its data; false when the password's
// check byte, the inflation, the size or the CRC do not come out right.
bool decodeEntry(const unz_file_info64& info, std::string raw, const std::string& password,
                 std::string* data) {
  if (info.flag & 1) {
    // An encrypted entry starts with a 12-byte header; without a password or that header there is
    // nothing to check.
    if (password.empty() || raw.size() < 12) return false;
    ZipDecoder(password).decode(raw);
    // The last decoded header byte is compared with the expected check byte; a wrong password that
    // still passes this byte is caught by the CRC below.
    unsigned char check = static_cast<unsigned char>(raw[11]);
    // With a data descriptor (bit 3) the check byte is the time's high byte.
    unsigned char expected = (info.flag & 8) ? static_cast<unsigned char>(info.dosDate >> 8)
                                             : static_cast<unsigned char>(info.crc >> 24);
    if (check != expected) return false;
    // Dropping the header leaves raw holding just the stored or deflated data.
    raw.erase(0, 12);
  }
  // Method 0 is stored data, copied as it is; any method other than deflate is refused.
  if (info.compression_method == 0) {
    *data = raw;
  } else if (info.compression_method != Z_DEFLATED || !inflateRaw(raw, data)) {
    return false;
  }
  // The CRC is taken over the final data, so one comparison tests the password, the decryption and
  // the inflation together.
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data->data()), static_cast<uInt>(data->size()));
  return data->size() == info.uncompressed_size && crc == info.crc;
}

}  // namespace

// Debian's minizip reads no encrypted entry (it is built without decryption),
// so the entry is taken raw from minizip and decoded here.
ZipEntry readZip(const std::string& path, const std::string& password) {
  ZipEntry entry;
  // When the file will not open, the entry comes back with ok false, no entries and an empty name.
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return entry;
  unz_global_info64 global{};
  // entries counts every entry in the archive, though only the first is read.
  if (unzGetGlobalInfo64(zip, &global) == UNZ_OK) entry.entries = static_cast<int>(global.number_entry);
  unz_file_info64 info{};
  char name[256] = {};
  int method = 0;
  int level = 0;
  // The last argument 1 asks minizip for the raw stored bytes, neither inflated nor decrypted, so
  // decodeEntry can do both itself.
  bool opened = unzGoToFirstFile(zip) == UNZ_OK &&
                unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) ==
                    UNZ_OK &&
                unzOpenCurrentFile2(zip, &method, &level, 1) == UNZ_OK;
  // The name is filled whenever the first entry's info was read, even if opening it then failed.
  entry.name = name;
  if (opened) {
    std::string raw;
    char buffer[4096];
    int n;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) raw.append(buffer, n);
    unzCloseCurrentFile(zip);
    entry.encrypted = (info.flag & 1) != 0;
    // unzReadCurrentFile returns 0 at the end of the entry and a negative code on error, so only n
    // == 0 marks a complete read.
    entry.ok = n == 0 && decodeEntry(info, std::move(raw), password, &entry.data);
    // Partly decoded data is cleared so a failed read never shows bytes a test might compare.
    if (!entry.ok) entry.data.clear();
  }
  unzClose(zip);
  return entry;
}

DateTime addDays(const DateTime& dt, int days) {
  // Shifting by OLE day numbers crosses month, year and leap-day ends: 2024-03-05 10:00 with -5
  // gives 2024-02-29. Only the day number is passed, so the time is copied back from dt.
  DateTime shifted = fromOleDate(static_cast<double>(oleDayNumber(dt.year, dt.month, dt.day) + days));
  shifted.hour = dt.hour;
  shifted.minute = dt.minute;
  shifted.second = dt.second;
  return shifted;
}

}  // namespace quill::testing
