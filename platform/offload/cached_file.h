#pragma once
// A whole regular file read on the calling thread (an event loop) where that cannot wait on a
// disk or a network: every component of its path already in the kernel's lookup cache and every
// byte in the page cache. Where that does not hold, or anything at all fails, nothing is decided
// and the caller reads the file on the pool as usual, which also gives the failure its text.
#include <cstddef>
#include <string>

namespace platform::offload {

// true: `out` holds the whole file, of at most `max` bytes. false: `out` is empty.
bool ReadCachedFile(const std::string& path, size_t max, std::string& out);

}  // namespace platform::offload
