#pragma once
// The text of a failed file-system call.
#include <string>
#include <string_view>

namespace platform {

// "op path: reason", the system's reason for errno value `err` with its first letter in lower
// case ("open /x/key.pem: no such file or directory").
std::string PathError(std::string_view op, std::string_view path, int err);

}  // namespace platform
