/*
 * Turns a client's file name into the download text of a file below the server home. downFileName
 * checks the name with relativeName and opens the file through openServable, which tests the
 * resolved path of the opened descriptor against the real home and isWithheld. It then creates a
 * TempArchive beside the file, hands the descriptor to writeArchive, and reads the finished
 * archive back with readWholeFile before downloadText wraps it. The TempArchive must outlive that
 * read, because its destructor unlinks the archive. A name that fails any check gives the
 * not-found result rather than an exception.
 */
#include "exec/file_download.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/encoding.h"
#include "core/error.h"
#include "exec/zlib_block.h"
#include "packet/base64.h"

namespace quill::exec {
namespace {

namespace fs = std::filesystem;

constexpr int kZipLevel = 6;
constexpr size_t kLineLength = 76;

// Builds "what 'path': reason" from an errno value and throws. Callers must capture errno before
// any call that could change it, as writeArchive does before close.
[[noreturn]] void fileFailure(const std::string& what, const std::string& path, int error) {
  std::string message = what;
  message.append(" '").append(path).append("': ").append(std::strerror(error));
  throw QuillError(message);
}

// The client's name with "/" between folders; false when it would lead
// outside the home.
bool relativeName(const std::string& fileName, std::string& out) {
  out = fileName;
  for (char& c : out)
    if (c == '\\') c = '/';
  // Backslashes are already slashes here, so "\etc" is refused as absolute. An embedded NUL is
  // refused because it would cut the C path short at open.
  if (out.find('\0') != std::string::npos || (!out.empty() && out.front() == '/')) return false;
  size_t start = 0;
  // Checks every slash-separated part, including an empty last one. "a/../b" fails at its second
  // part, while "a/..b" passes because only a part exactly equal to ".." is refused. An empty name
  // passes and names the home itself, which openServable rejects as no regular file.
  while (start <= out.size()) {
    size_t slash = out.find('/', start);
    size_t end = slash == std::string::npos ? out.size() : slash;
    if (out.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string notFoundMessage(const std::string& fullPath) {
  std::string message = "文件【";
  message.append(fullPath).append("】在服务器上没有找到！");
  return message;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Files of the home that are never handed out, by their path below the
// real home: the secrets, live database files, lock files and the log.
bool isWithheld(const std::string& relative) {
  std::string_view path = relative;
  // first is the text before the first slash, or the whole path when there is none. rfind's npos
  // plus one wraps to 0, so a path without slashes is its own name.
  std::string_view first = path.substr(0, path.find('/'));
  std::string_view name = path.substr(path.rfind('/') + 1);
  // secrets.ini is withheld only at the top of the real home, while softlog withholds its whole
  // subtree.
  if (path == "secrets.ini" || first == "softlog") return true;
  if (endsWith(name, ".lock")) return true;
  for (const char* suffix : {".mdf", ".mdf-wal", ".mdf-shm", ".mdf-journal"})
    if (endsWith(name, suffix)) return true;
  return false;
}

// An open descriptor of the requested file, or -1 when it is missing, no
// regular file, or (after every link is resolved) lies outside the home or
// is withheld. The check is made on the file actually opened, so a link
// swapped in between cannot redirect the read.
int openServable(const std::string& home, const std::string& relative) {
  char realHome[PATH_MAX];
  // The home is resolved so the prefix comparison uses the same canonical form that /proc reports
  // for the descriptor. A home that cannot be resolved makes every request not found.
  if (!::realpath(home.c_str(), realHome)) return -1;
  std::string path = home + "/" + relative;
  // O_NONBLOCK keeps open from hanging on a FIFO under the name, which S_ISREG then refuses.
  // writeArchive clears the flag before reading.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  char opened[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(self.c_str(), opened, sizeof opened - 1);
  // The trailing slash stops a sibling such as /srv/home2 from matching /srv/home. A root home
  // keeps "/" alone rather than "//".
  std::string prefix = std::string(realHome) + (std::strcmp(realHome, "/") == 0 ? "" : "/");
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && n > 0;
  if (ok) {
    std::string real(opened, static_cast<size_t>(n));
    // Requiring the resolved path to be longer than the prefix excludes the home itself. The
    // remainder below the real home is what isWithheld judges, so a link cannot reach a withheld
    // file under another name.
    ok = real.size() > prefix.size() && real.compare(0, prefix.size(), prefix) == 0 &&
         !isWithheld(real.substr(prefix.size()));
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes the temporary archive on every way out.
class TempArchive {
 public:
  // Creates an empty archive file next to `file` that belonged to no one.
  explicit TempArchive(const fs::path& file) {
    fs::path preferred = file;
    preferred.replace_extension(".zip");
    // O_EXCL fails on any existing file, including the requested file when it already ends in
    // .zip, so nothing present is overwritten.
    int fd = ::open(preferred.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      path_ = preferred.string();
    } else if (errno == EEXIST) {
      std::string pattern = (file.parent_path() / file.stem()).string() + ".XXXXXX.zip";
      // mkstemps replaces the XXXXXX in front of the 4-character ".zip" suffix, so report.txt
      // gives report.XXXXXX.zip with those six characters made unique.
      fd = ::mkstemps(pattern.data(), 4);
      if (fd < 0) fileFailure("Cannot create the archive", pattern, errno);
      path_ = pattern;
    } else {
      fileFailure("Cannot create the archive", preferred.string(), errno);
    }
    ::close(fd);
  }
  ~TempArchive() { ::unlink(path_.c_str()); }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Takes the entry's date from the file's modification time in local time. tm_mon stays 0-based and
// tm_year becomes a full year, as minizip's tm_zip expects. If fstat fails, the date is left
// zeroed.
zip_fileinfo entryInfo(int fd) {
  zip_fileinfo info{};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return info;
  struct tm local {};
  localtime_r(&st.st_mtime, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Writes the open file (named `file`; the descriptor is taken over) as the
// one deflated entry of a new archive at `archive`.
void writeArchive(int fd, const fs::path& file, const std::string& archive) {
  zip_fileinfo info = entryInfo(fd);
  struct stat st {};
  uintmax_t size = ::fstat(fd, &st) == 0 ? static_cast<uintmax_t>(st.st_size) : 0;
  int flags = ::fcntl(fd, F_GETFL);
  // Clears the O_NONBLOCK that openServable set, so fread waits instead of failing with EAGAIN.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FilePtr in(::fdopen(fd, "rb"));
  // From here the FILE owns the descriptor; only when fdopen fails must it be closed by hand.
  if (!in) {
    int error = errno;
    ::close(fd);
    fileFailure("Cannot read", file.string(), error);
  }
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) fileFailure("Cannot create the archive", archive, errno);
  // Entry names in the narrow code page, as the clients' archive readers expect.
  std::string entryName = utf8ToNarrow(file.filename().string());
  // Writes raw deflate (negative window bits) at kZipLevel. The last argument turns on zip64 for
  // files of 4 GiB - 1 bytes or more.
  int rc = zipOpenNewFileInZip3_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, kZipLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, size >= 0xFFFFFFFFu ? 1 : 0);
  std::vector<char> chunk(256 * 1024);
  size_t n = 0;
  while (rc == ZIP_OK && (n = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0)
    rc = zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(n));
  bool readFailed = std::ferror(in.get()) != 0;
  // The archive is closed even after a failure. A read error is reported ahead of a write error.
  if (rc == ZIP_OK) rc = zipCloseFileInZip(zip);
  int closed = zipClose(zip, nullptr);
  if (readFailed) fileFailure("Cannot read", file.string(), EIO);
  if (rc != ZIP_OK || closed != ZIP_OK) fileFailure("Cannot write the archive", archive, EIO);
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
  FilePtr in(std::fopen(path.c_str(), "rb"));
  if (!in) fileFailure("Cannot read the archive", path, errno);
  std::vector<uint8_t> bytes;
  uint8_t buffer[64 * 1024];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  if (std::ferror(in.get())) fileFailure("Cannot read the archive", path, EIO);
  return bytes;
}

}  // namespace

std::string base64In76Lines(const std::vector<uint8_t>& data) {
  return packet::base64Lines(data.data(), data.size(), kLineLength);
}

std::string downloadText(const std::vector<uint8_t>& archive) {
  // The outer zlibBlock compresses the inner block together with its length prefix; the result
  // becomes base64 lines of kLineLength characters.
  return base64In76Lines(zlibBlock(zlibBlock(archive)));
}

DownloadResult downFileName(const std::string& serverHome, const std::string& fileName) {
  DownloadResult result;
  std::string home = serverHome;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string relative;
  bool inside = relativeName(fileName, relative);
  // fullPath is built even for a refused name, so the not-found message shows what the client
  // asked for.
  std::string fullPath = home + "/" + relative;
  int fd = inside ? openServable(home, relative) : -1;
  if (fd < 0) {
    result.nRet = kDownloadNotFound;
    result.errorMsg = notFoundMessage(fullPath);
    return result;
  }
  // If TempArchive throws, the descriptor has no owner yet and is closed before rethrowing. After
  // writeArchive, the FILE has closed it. archive lives until the text is built, and its
  // destructor then removes the file.
  std::unique_ptr<TempArchive> archive;
  try {
    archive = std::make_unique<TempArchive>(fs::path(fullPath));
  } catch (...) {
    ::close(fd);
    throw;
  }
  writeArchive(fd, fullPath, archive->path());
  result.outData = downloadText(readWholeFile(archive->path()));
  result.nRet = kDownloadFound;
  return result;
}

}  // namespace quill::exec
