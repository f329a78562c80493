#pragma once
// Opening a file beneath a folder: the request names the file, the folder bounds where it may be.
#include <string>
#include <string_view>

#include "platform/http/file.h"

namespace platform::http {

enum class BeneathMethod {
  kBest,  // openat2 with RESOLVE_BENEATH, else the walk below when the kernel lacks it
  kWalk,  // a walk of single O_NOFOLLOW steps that resolves each link itself
};

// Opens `relative` beneath the folder `root` ("" is the working directory) the way
// OpenForSending opens a path. Symbolic links are followed only while they stay beneath `root`:
// a ".." above it, an absolute link or a link that leads out fails with EXDEV. The folder
// itself may be reached through links; it is trusted.
OpenedFile OpenBeneath(const std::string& root, std::string_view relative, BeneathMethod method = BeneathMethod::kBest);

}  // namespace platform::http
