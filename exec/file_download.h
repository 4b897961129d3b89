#pragma once
// DownFileName: a file of the server home, packed for a client. The file is
// put into a zip archive (one entry named after the file, deflate level 6),
// the archive into a ZlibBlock, that block into a second ZlibBlock, and the
// result is written as base64 with CR LF after every 76 characters.
//
// The archive is a temporary file next to the requested one, named after
// it with the extension ".zip" unless that name is taken (the requested
// ".zip" file itself, another file, a concurrent download), in which case
// a fresh unique name is used: no existing file is changed or removed, and
// the archive is removed when done. The requested file is only read.
//
// A name is relative to the server home, with "\" or "/" between folders.
// Answered like a missing file: a name that would lead outside the home
// (absolute, or with ".." parts), a file that links lead out of the home,
// and the files the home keeps to itself wherever a name or link points:
// secrets.ini, database files (*.mdf and their -wal, -shm, -journal), lock
// files (*.lock) and everything below softlog/.
//
// Any thread may call; each call uses its own archive.

#include <cstdint>
#include <string>
#include <vector>

namespace quill::exec {

// Outcome codes of nRet.
inline constexpr int32_t kDownloadFound = 1;
inline constexpr int32_t kDownloadNotFound = -1;

struct DownloadResult {
  int32_t nRet = 0;
  std::string outData;   // AOutData: the download text, empty when not found
  std::string errorMsg;  // aErrormsg: the not-found message, empty otherwise
};

// The whole of DownFileName over a server home (without trailing "/") and a
// client's file name. A missing file is a result (nRet -1, message naming
// the full path); a failure while packing throws QuillError.
DownloadResult downFileName(const std::string& serverHome, const std::string& fileName);

// The text of the download layers for an archive's bytes.
std::string downloadText(const std::vector<uint8_t>& archive);

// Base64 with CR LF after every 76 characters (the last line included when
// it is full).
std::string base64In76Lines(const std::vector<uint8_t>& data);

}  // namespace quill::exec
