/*
 * Reads today's server log for the console, either as a filtered tail of lines or as a stream of
 * UTF-8 pieces for a download. Both open the file afresh in binary mode and convert each line with
 * narrowToUtf8.
 */
#include "web/console_log.h"

#include <algorithm>
#include <deque>
#include <fstream>

#include "core/encoding.h"
#include "core/ole_date.h"
#include "host/config.h"
#include "log/write_log.h"

namespace quill::web {
namespace {

// Only A to Z are lowered; every other byte, including UTF-8 sequences, passes through, so
// non-ASCII text matches only in its exact case.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string todayLogName() { return dayFileName(nowLocal()); }
std::string todayLogPath() { return programFolder() + "/softlog/" + todayLogName(); }

LogView readLog(const std::string& path, const std::string& filter) {
  LogView view;
  std::ifstream in(path, std::ios::binary);
  if (!in) return view;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // Example: a 10 MiB file is read from 2 MiB on; a file of 8 MiB or less is read from its start.
  std::streamoff start = size > static_cast<std::streamoff>(kMaxViewBytes) ? size - kMaxViewBytes : 0;
  in.seekg(start);
  std::string line;
  // The first line of a tail is a piece of a line.
  if (start > 0) {
    // Discarded, since reading may have started in the middle of a line.
    std::getline(in, line);
    view.cut = true;
  }
  std::string needle = lowerAscii(filter);
  std::deque<std::string> kept;
  while (std::getline(in, line)) {
    // Binary mode keeps the CR of a CR LF ending, so it is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = narrowToUtf8(line);
    // The filter is tested against the UTF-8 text, lowered by the same rule as the needle.
    if (!needle.empty() && lowerAscii(text).find(needle) == std::string::npos) continue;
    kept.push_back(std::move(text));
    // Only the last kMaxViewLines matches are kept: the 2001st match pushes out the first.
    if (kept.size() > kMaxViewLines) {
      kept.pop_front();
      view.cut = true;
    }
  }
  view.lines.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  return view;
}

bool streamLog(const std::string& path, const std::function<bool(const std::string&)>& sink) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  constexpr size_t kPiece = 64 * 1024;
  std::string piece;
  std::string line;
  while (std::getline(in, line)) {
    // getline sets eof only when the last line has no newline, so such a final line gets no '\n'
    // added; the CR of CR LF is still in line.
    bool ended = !in.eof();
    piece.append(narrowToUtf8(line));
    if (ended) piece.push_back('\n');
    // Each piece ends after a whole line and holds at least 64 KiB, except the last.
    if (piece.size() >= kPiece) {
      // A false from sink stops the download early but still counts as success.
      if (!sink(piece)) return true;
      piece.clear();
    }
  }
  // The last piece is handed over even if it is short, and sink's answer to it is not used.
  if (!piece.empty()) sink(piece);
  return true;
}

}  // namespace quill::web
