#include "core/folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace quill {

bool makeFolders(const std::string& path, mode_t mode) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash), mode)) return false;
  if (::mkdir(folder.c_str(), mode) != 0) return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // mkdir's mode passed through the umask; the folder gets the mode asked for.
  return ::chmod(folder.c_str(), mode) == 0;
}

}  // namespace quill
