#include "platform/error/path_error.h"

#include <cstring>

namespace platform {

std::string PathError(std::string_view op, std::string_view path, int err) {
  // strerror's buffer may be shared: copy it before anything else can call it.
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  std::string out;
  out.reserve(op.size() + path.size() + reason.size() + 3);
  out.append(op).append(" ").append(path).append(": ").append(reason);
  return out;
}

}  // namespace platform
