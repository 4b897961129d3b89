#pragma once
// Writing one file into a ZIP archive of its own (deflate, level 6), encrypted
// with the traditional PKWARE password method when a password is given. The
// container is minizip's; compression and encryption are done here (see
// zip_crypto.h for why). Used by the log's archiving pass.

#include <atomic>
#include <string>

namespace quill {

// Writes archive (replacing a file of that name) holding source under the
// entry name entryName, with source's modification time. An empty password
// writes the entry unencrypted. stop, when given, is polled between blocks;
// once it is set the write gives up.
// Returns true when the archive is complete. A source that cannot be opened
// leaves everything as it was; any later failure leaves no archive (a file
// that stood there before is gone too). The password is not kept, and only
// the keys derived from it shape the written bytes.
bool writeZipArchive(const std::string& source, const std::string& archive,
                     const std::string& entryName, const std::string& password,
                     const std::atomic<bool>* stop = nullptr);

}  // namespace quill
