/*
 * Packs one file into a new ZIP archive as a single deflated entry, encrypted when a password is
 * given. writeZipArchive opens the source and creates the archive file. writeEntry then reads the
 * whole source once for its CRC and size and opens a raw entry. EntryWriter reads the source
 * again, deflating it block by block, encrypting each output chunk and handing it to minizip. A
 * set stop flag, a read error or a failed write makes the call return false and removes the
 * archive.
 */
#include "log/log_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "log/zip_crypto.h"

namespace quill {
namespace {

// The mode requested for the archive at creation; 64 KiB blocks serve both the reads and the
// deflate output; level 6 goes both to deflate and into the entry header.
constexpr mode_t kArchiveMode = 0640;
constexpr size_t kBlockSize = 64 * 1024;
constexpr int kLevel = 6;
constexpr uLong kEncryptedFlag = 1;  // general purpose bit 0

// An open descriptor closed on every path out.
class FileHandle {
 public:
  // Takes ownership of fd; a negative value, as a failed open returns, is kept but never closed.
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A null flag means the work cannot be stopped.
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// The next block of the file: its length, 0 at the end, -1 on an error.
ssize_t readBlock(int fd, std::vector<unsigned char>& buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried; any other failure returns -1 with errno set.
    if (n >= 0 || errno != EINTR) return n;
  }
}

struct SourceSummary {
  uLong crc;
  uint64_t size;
};

// The CRC goes into the encryption header, so it is needed before the first
// byte of the entry.
std::optional<SourceSummary> summarize(int fd, const std::atomic<bool>* stop) {
  std::vector<unsigned char> buffer(kBlockSize);
  // Example: a 150 KiB file is read in blocks of 64, 64 and 22 KiB, giving size 153600 and the CRC
  // over all of it.
  SourceSummary summary{crc32(0L, Z_NULL, 0), 0};
  ssize_t n;
  while ((n = readBlock(fd, buffer)) > 0) {
    if (stopped(stop)) return std::nullopt;
    summary.crc = crc32(summary.crc, buffer.data(), static_cast<uInt>(n));
    summary.size += static_cast<uint64_t>(n);
  }
  // The file is rewound so that copy() can read it again from its first byte; a read error or a
  // failed seek yields no summary.
  if (n < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  return summary;
}

zip_fileinfo entryInfo(const struct stat& st) {
  zip_fileinfo info{};
  tm local{};
  time_t mtime = st.st_mtime;
  localtime_r(&mtime, &local);
  // A leap second's 60 is clamped to 59, and because tm_year counts from 1900, the calendar year
  // is stored.
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec > 59 ? 59 : local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

// The archive file is made first so it gets our mode, not the umask's.
bool createArchiveFile(const std::string& archive) {
  // An archive left over from before is removed first, and O_EXCL then fails the open rather than
  // reuse a file that appeared under that name in between. Only an empty file is made here;
  // zipOpen64 writes into it.
  if (::unlink(archive.c_str()) != 0 && errno != ENOENT) return false;
  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kArchiveMode);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Deflates the source and encrypts the result on its way into the entry,
// which minizip takes as finished ("raw") bytes.
class EntryWriter {
 public:
  EntryWriter(zipFile zip, const std::string& password) : zip_(zip) {
    // Without a password there is no encoder, and emit writes the deflated bytes unchanged.
    if (!password.empty()) encoder_.emplace(password);
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    // A negative window size makes deflate produce a bare stream without the zlib header and
    // trailer, which is the form a ZIP entry holds. A failed init leaves ready_ false, and
    // writeHeader passes that on.
    ready_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~EntryWriter() {
    if (ready_) deflateEnd(&stream_);
  }
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  bool writeHeader(uLong crc) {
    if (!encoder_) return ready_;
    // The encryption header is built from the CRC and written before any data, which is why
    // summarize has to run first.
    auto header = encoder_->header(static_cast<uint32_t>(crc));
    return ready_ && zipWriteInFileInZip(zip_, header.data(), header.size()) == ZIP_OK;
  }

  // Copies the whole file; uncompressed counts the bytes taken in.
  bool copy(int fd, uint64_t* uncompressed, const std::atomic<bool>* stop) {
    std::vector<unsigned char> buffer(kBlockSize);
    ssize_t n;
    while ((n = readBlock(fd, buffer)) > 0) {
      if (stopped(stop)) return false;
      *uncompressed += static_cast<uint64_t>(n);
      if (!deflateBlock(buffer.data(), static_cast<size_t>(n), Z_NO_FLUSH)) return false;
    }
    // End of file (n == 0) finishes the stream, while a read error (n < 0) fails the copy without
    // finishing it.
    return n == 0 && deflateBlock(nullptr, 0, Z_FINISH);
  }

 private:
  bool deflateBlock(unsigned char* data, size_t length, int flush) {
    std::vector<unsigned char> out(kBlockSize);
    stream_.next_in = data;
    stream_.avail_in = static_cast<uInt>(length);
    int rc;
    do {
      stream_.next_out = out.data();
      stream_.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&stream_, flush);
      if (rc == Z_STREAM_ERROR) return false;
      if (!emit(out.data(), out.size() - stream_.avail_out)) return false;
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
  }

  bool emit(unsigned char* data, size_t length) {
    if (length == 0) return true;
    // Each chunk is encrypted in place just before it is written, so the encoder sees the bytes in
    // stream order and its state carries across chunks.
    if (encoder_) encoder_->encode(data, length);
    return zipWriteInFileInZip(zip_, data, static_cast<unsigned>(length)) == ZIP_OK;
  }

  zipFile zip_;
  std::optional<ZipCryptoEncoder> encoder_;
  z_stream stream_{};
  bool ready_ = false;
};

bool writeEntry(zipFile zip, int fd, const struct stat& st, const std::string& entryName,
                const std::string& password, const std::atomic<bool>* stop) {
  std::optional<SourceSummary> summary = summarize(fd, stop);
  if (!summary) return false;
  zip_fileinfo info = entryInfo(st);
  // Sizes of 0xffffffff or more need the ZIP64 fields.
  int zip64 = summary->size >= 0xffffffffULL ? 1 : 0;
  uLong flags = password.empty() ? 0 : kEncryptedFlag;
  // raw is 1, so minizip stores the written bytes as they are, already deflated and encrypted. It
  // then takes the CRC and uncompressed size at close rather than computing them.
  if (zipOpenNewFileInZip4_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, kLevel, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, zip64) != ZIP_OK) {
    return false;
  }
  uint64_t uncompressed = 0;
  bool ok;
  {
    // The writer's scope ends before the entry is closed, so its deflate state is released on
    // every path.
    EntryWriter writer(zip, password);
    ok = writer.writeHeader(summary->crc) && writer.copy(fd, &uncompressed, stop);
  }
  // A file that changed between the two reads would not match its CRC.
  ok = ok && uncompressed == summary->size;
  // The entry is closed even after a failure, and success needs both the close and everything
  // before it.
  return zipCloseFileInZipRaw64(zip, uncompressed, summary->crc) == ZIP_OK && ok;
}

}  // namespace

bool writeZipArchive(const std::string& source, const std::string& archive,
                     const std::string& entryName, const std::string& password,
                     const std::atomic<bool>* stop) {
  FileHandle in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return false;
  if (!createArchiveFile(archive)) return false;
  bool ok = false;
  // zipClose runs whenever the archive was opened, and a failed close also fails the call.
  if (zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE)) {
    ok = writeEntry(zip, in.get(), st, entryName, password, stop);
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  }
  // A false result leaves no partial archive behind, including one for which zipOpen64 failed.
  if (!ok) ::unlink(archive.c_str());
  return ok;
}

}  // namespace quill
