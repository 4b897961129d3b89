#include "exec/file_download.h"

#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "exec/zlib_block.h"
#include "packet/base64.h"
#include "tests/temp_dir.h"

namespace quill::exec {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string content;
};

class FileDownloadTest : public ::testing::Test {
 protected:
  FileDownloadTest() {
    home_ = root_.path() + "/home";
    fs::create_directories(home_ + "/Data");
  }

  void write(const std::string& relative, const std::string& content) {
    std::ofstream(home_ + "/" + relative, std::ios::binary) << content;
  }
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  // Undoes the layers of a download text: base64, two blocks, the archive.
  std::vector<Entry> unpack(const std::string& text) {
    std::vector<uint8_t> raw;
    EXPECT_TRUE(packet::decodeBase64(text, raw));
    std::vector<uint8_t> archive = readZlibBlock(readZlibBlock(raw));
    std::string zipPath = root_.path() + "/check.zip";
    std::ofstream(zipPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    std::vector<Entry> entries;
    unzFile zip = unzOpen64(zipPath.c_str());
    if (!zip) {
      ADD_FAILURE() << "not a zip archive";
      return entries;
    }
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
      char name[256];
      unz_file_info64 info;
      unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      EXPECT_EQ(info.compression_method, 8u) << "deflate";
      std::string content(info.uncompressed_size, '\0');
      unzOpenCurrentFile(zip);
      EXPECT_EQ(unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size())),
                static_cast<int>(content.size()));
      EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "CRC";
      entries.push_back({name, content});
    }
    unzClose(zip);
    fs::remove(zipPath);
    return entries;
  }

  testing::TempDir root_{"download"};
  std::string home_;
};

void expectLines(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      EXPECT_LT(text.size() - pos, 76u) << "only a short last line goes without CR LF";
      return;
    }
    EXPECT_EQ(end - pos, 76u);
    pos = end + 2;
  }
}

TEST_F(FileDownloadTest, AFileComesBackInItsLayers) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += "UPDATE t SET x = " + std::to_string(i) + ";\r\n";
  write("Data/up 1.sql", content);
  DownloadResult r = downFileName(home_, "Data\\up 1.sql");
  EXPECT_EQ(r.nRet, kDownloadFound);
  EXPECT_TRUE(r.errorMsg.empty());
  expectLines(r.outData);
  std::vector<Entry> entries = unpack(r.outData);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "up 1.sql");
  EXPECT_EQ(entries[0].content, content);
  EXPECT_EQ(filesIn(home_ + "/Data"), std::set<std::string>{"up 1.sql"}) << "archive removed";
}

TEST_F(FileDownloadTest, AMissingFileNamesItsFullPath) {
  DownloadResult r = downFileName(home_ + "/", "Data\\none.txt");
  EXPECT_EQ(r.nRet, kDownloadNotFound);
  EXPECT_TRUE(r.outData.empty());
  EXPECT_EQ(r.errorMsg, "文件【" + home_ + "/Data/none.txt】在服务器上没有找到！");
  EXPECT_EQ(downFileName(home_, "Data").nRet, kDownloadNotFound) << "a folder is no file";
}

TEST_F(FileDownloadTest, ExistingFilesAreNeverChanged) {
  // The archive of a.txt would be a.zip, which is someone else's file; a
  // requested .zip file is packed as it is.
  write("a.txt", "alpha");
  write("a.zip", "not mine");
  write("b.zip", "PK already an archive");
  DownloadResult a = downFileName(home_, "a.txt");
  ASSERT_EQ(a.nRet, kDownloadFound);
  EXPECT_EQ(unpack(a.outData)[0].content, "alpha");
  DownloadResult b = downFileName(home_, "b.zip");
  ASSERT_EQ(b.nRet, kDownloadFound);
  std::vector<Entry> entries = unpack(b.outData);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "b.zip");
  EXPECT_EQ(entries[0].content, "PK already an archive");
  EXPECT_EQ(read(home_ + "/a.zip"), "not mine");
  EXPECT_EQ(read(home_ + "/b.zip"), "PK already an archive");
  EXPECT_EQ(filesIn(home_), (std::set<std::string>{"Data", "a.txt", "a.zip", "b.zip"}));
}

TEST_F(FileDownloadTest, NamesLeadingOutsideTheHomeAreNotFound) {
  std::ofstream(root_.path() + "/secret.txt") << "secret";
  write("Data/x.txt", "x");
  for (const char* name : {"..\\secret.txt", "../secret.txt", "Data\\..\\..\\secret.txt", "/etc/hostname",
                           "\\etc\\hostname", "Data/../Data/x.txt", ".."}) {
    DownloadResult r = downFileName(home_, name);
    EXPECT_EQ(r.nRet, kDownloadNotFound) << name;
    EXPECT_TRUE(r.outData.empty()) << name;
    EXPECT_NE(r.errorMsg.find("在服务器上没有找到"), std::string::npos) << name;
  }
  EXPECT_EQ(downFileName(home_, "Data/./x.txt").nRet, kDownloadFound);
}

TEST_F(FileDownloadTest, TheHomesSecretsDatabasesLocksAndLogsAreNotServed) {
  fs::create_directories(home_ + "/softlog/old");
  fs::create_directories(home_ + "/BackUp");
  for (const char* name : {"secrets.ini", "CONFIG.INI", "Data/master.mdf", "Data/demo.mdf", "Data/demo.mdf-wal",
                           "Data/demo.mdf-shm", "Data/demo.mdf-journal", "softlog/20240305.log",
                           "softlog/old/20240101.log.zip", "quillfzs.lock", "BackUp/demo.bak", "Data/up1.sql"})
    write(name, "content of " + std::string(name));
  struct Case {
    const char* name;
    bool served;
  } cases[] = {
      {"secrets.ini", false},
      {"./secrets.ini", false},
      {"Data/../secrets.ini", false},  // ".." is refused anyway
      {"Data\\master.mdf", false},
      {"Data//demo.mdf", false},
      {"Data/./demo.mdf-wal", false},
      {"Data\\demo.mdf-shm", false},
      {"Data\\demo.mdf-journal", false},
      {"softlog\\20240305.log", false},
      {"softlog/old/20240101.log.zip", false},
      {"quillfzs.lock", false},
      {"CONFIG.INI", true},
      {"BackUp\\demo.bak", true},
      {"Data\\up1.sql", true},
  };
  for (const Case& c : cases) {
    DownloadResult r = downFileName(home_, c.name);
    if (c.served) {
      ASSERT_EQ(r.nRet, kDownloadFound) << c.name;
      continue;
    }
    EXPECT_EQ(r.nRet, kDownloadNotFound) << c.name;
    EXPECT_TRUE(r.outData.empty()) << c.name;
    // The same answer as for a missing file.
    EXPECT_EQ(r.errorMsg.rfind("文件【" + home_ + "/", 0), 0u) << r.errorMsg;
    EXPECT_NE(r.errorMsg.find("】在服务器上没有找到！"), std::string::npos) << c.name;
  }
}

TEST_F(FileDownloadTest, LinksAreNotFollowedOutOfTheHomeNorOntoRefusedFiles) {
  std::ofstream(root_.path() + "/outside.txt") << "outside";
  fs::create_directories(root_.path() + "/elsewhere");
  std::ofstream(root_.path() + "/elsewhere/x.txt") << "x";
  fs::create_directories(home_ + "/BackUp");
  write("secrets.ini", "[SECRETS]");
  write("BackUp/demo.bak", "backup");
  fs::create_symlink(root_.path() + "/outside.txt", home_ + "/outside.txt");
  fs::create_symlink("/etc/hostname", home_ + "/hostname");
  fs::create_symlink(root_.path() + "/elsewhere", home_ + "/elsewhere");
  fs::create_symlink("../secrets.ini", home_ + "/Data/settings.txt");
  fs::create_symlink("../BackUp/demo.bak", home_ + "/Data/latest.bak");
  for (const char* name : {"outside.txt", "hostname", "elsewhere/x.txt", "Data\\settings.txt"}) {
    DownloadResult r = downFileName(home_, name);
    EXPECT_EQ(r.nRet, kDownloadNotFound) << name;
    EXPECT_TRUE(r.outData.empty()) << name;
  }
  DownloadResult inside = downFileName(home_, "Data\\latest.bak");
  ASSERT_EQ(inside.nRet, kDownloadFound) << "a link that stays inside the home is served";
  EXPECT_EQ(unpack(inside.outData)[0].content, "backup");
}

TEST(DownloadTextTest, LineBreaksAfterEverySeventySixCharacters) {
  struct Case {
    size_t bytes;
    std::vector<size_t> lines;  // lengths; each line ends with CR LF except a short last one
    bool lastHasBreak;
  } cases[] = {
      {0, {}, false},       {1, {4}, false},       {56, {76}, true},
      {57, {76}, true},     {58, {76, 4}, false},  {114, {76, 76}, true},
  };
  for (const Case& c : cases) {
    std::string text = base64In76Lines(std::vector<uint8_t>(c.bytes, 0xA5));
    std::string expected;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      expected += std::string(c.lines[i], 'x');
      if (i + 1 < c.lines.size() || c.lastHasBreak) expected += "\r\n";
    }
    for (char& ch : text)
      if (ch != '\r' && ch != '\n') ch = 'x';
    EXPECT_EQ(text, expected) << c.bytes << " bytes";
  }
}

TEST_F(FileDownloadTest, AFullLastLineEndsWithCrLf) {
  // Find a file whose double-compressed form fills whole lines (114 bytes:
  // two lines of 76); the smallest archive already needs more than 57. The
  // time stamp is fixed so that the archive bytes are the same every run.
  setenv("TZ", "UTC", 1);
  tzset();
  for (int pattern = 1; pattern < 64; ++pattern) {
    std::string content;
    for (int n = 0; n < 80; ++n) {
      content.push_back(static_cast<char>(n * (2 * pattern + 129) + pattern));
      write("f.bin", content);
      const timespec stamp[2] = {{1706700000, 0}, {1706700000, 0}};  // 2024-01-31
      ASSERT_EQ(utimensat(AT_FDCWD, (home_ + "/f.bin").c_str(), stamp, 0), 0);
      DownloadResult r = downFileName(home_, "f.bin");
      std::vector<uint8_t> raw;
      ASSERT_TRUE(packet::decodeBase64(r.outData, raw));
      if (raw.size() > 114) break;
      if (raw.size() < 114) continue;
      EXPECT_EQ(r.outData.size(), 2 * 78u);
      EXPECT_EQ(r.outData.substr(76, 2), "\r\n");
      EXPECT_EQ(r.outData.substr(154), "\r\n");
      EXPECT_EQ(unpack(r.outData)[0].content, content);
      return;
    }
  }
  FAIL() << "no file of that size found";
}

}  // namespace
}  // namespace quill::exec
