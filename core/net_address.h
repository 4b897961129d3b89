#pragma once
// Name resolution to dotted IPv4 text.

#include <string>
#include <vector>

namespace quill {

// Every IPv4 address that resolving the name lists, in the resolver's order,
// each as "a.b.c.d"; empty when the name does not resolve.
std::vector<std::string> resolveIPv4All(const std::string& name);

// The first address for the name; with an empty name, the first address of
// this machine (its host name). Empty text when resolution fails.
std::string resolveIPv4(const std::string& name);

// The last address that resolving this machine's own host name lists; empty
// when there is none.
std::string lastLocalIPv4();

std::string localHostName();

}  // namespace quill
