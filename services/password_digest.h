#pragma once
// The form in which an operator's password goes to the account set: the
// MD5 digest (RFC 1321) of the password's bytes in the narrow code page
// (GBK), as 32 lower-case hexadecimal digits. The database compares it with
// what it holds; the server never sees the stored value.

#include <string>
#include <string_view>

namespace quill::services {

// utf8Password is hashed as the narrow code page holds it; an empty
// password gives the digest of zero bytes, never an empty text. Any thread.
std::string passwordDigest(std::string_view utf8Password);

// The ClientTag after a successful login: login name, "@", previous tag.
std::string loggedInClientTag(std::string_view login, std::string_view previousTag);

}  // namespace quill::services
