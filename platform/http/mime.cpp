/*
 * Finds a content type from a file name in two steps: cut the extension off the path, then look it
 * up in a constant sorted table. The lookup folds the extension to lower case in a small stack
 * buffer, so nothing is allocated. An empty view means no extension or no known type.
 */
#include "platform/http/mime.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/encoding/ascii.h"

namespace platform::http {
namespace {

using namespace std::string_view_literals;

// Sorted by extension (lower case) for binary search; the table is constant, so no locking.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kTypes = {{
    {".aac"sv, "audio/aac"sv},
    {".avif"sv, "image/avif"sv},
    {".bmp"sv, "image/bmp"sv},
    {".css"sv, "text/css; charset=utf-8"sv},
    {".csv"sv, "text/csv; charset=utf-8"sv},
    {".gif"sv, "image/gif"sv},
    {".gz"sv, "application/gzip"sv},
    {".heic"sv, "image/heic"sv},
    {".heif"sv, "image/heif"sv},
    {".htm"sv, "text/html; charset=utf-8"sv},
    {".html"sv, "text/html; charset=utf-8"sv},
    {".ico"sv, "image/vnd.microsoft.icon"sv},
    {".jpeg"sv, "image/jpeg"sv},
    {".jpg"sv, "image/jpeg"sv},
    {".js"sv, "text/javascript; charset=utf-8"sv},
    {".json"sv, "application/json"sv},
    {".map"sv, "application/json"sv},
    {".md"sv, "text/markdown; charset=utf-8"sv},
    {".mjs"sv, "text/javascript; charset=utf-8"sv},
    {".mov"sv, "video/quicktime"sv},
    {".mp3"sv, "audio/mpeg"sv},
    {".mp4"sv, "video/mp4"sv},
    {".oga"sv, "audio/ogg"sv},
    {".ogg"sv, "audio/ogg"sv},
    {".ogv"sv, "video/ogg"sv},
    {".otf"sv, "font/otf"sv},
    {".pdf"sv, "application/pdf"sv},
    {".png"sv, "image/png"sv},
    {".svg"sv, "image/svg+xml"sv},
    {".tar"sv, "application/x-tar"sv},
    {".tif"sv, "image/tiff"sv},
    {".tiff"sv, "image/tiff"sv},
    {".ttf"sv, "font/ttf"sv},
    {".txt"sv, "text/plain; charset=utf-8"sv},
    {".wasm"sv, "application/wasm"sv},
    {".wav"sv, "audio/wav"sv},
    {".weba"sv, "audio/webm"sv},
    {".webm"sv, "video/webm"sv},
    {".webmanifest"sv, "application/manifest+json"sv},
    {".webp"sv, "image/webp"sv},
    {".woff"sv, "font/woff"sv},
    {".woff2"sv, "font/woff2"sv},
    {".xml"sv, "text/xml; charset=utf-8"sv},
    {".zip"sv, "application/zip"sv},
}};

// The comparison is strict, so a duplicate extension stops the build just as a misplaced one does;
// the binary search relies on this order.
constexpr bool Sorted() {
  for (std::size_t i = 1; i < kTypes.size(); ++i)
    if (!(kTypes[i - 1].first < kTypes[i].first)) return false;
  return true;
}
static_assert(Sorted(), "extension table must stay sorted");

}  // namespace

std::string_view Extension(std::string_view path) {
  // Scans backwards and stops at a slash, so "a.d/file" has no extension, while ".profile" is all
  // extension and "a." gives ".". The result points into path and lives no longer than it.
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string_view TypeByExtension(std::string_view ext) {
  char lower[16];
  // Bounds the copy into the buffer. The longest key, ".webmanifest", has 12 characters; a key
  // over 16 would need a larger buffer to be found.
  if (ext.empty() || ext.size() > sizeof lower) return {};
  for (std::size_t i = 0; i < ext.size(); ++i) {
    lower[i] = encoding::AsciiLower(ext[i]);
  }
  const std::string_view key(lower, ext.size());
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  // lower_bound may stop at a larger neighbour: ".jpe" lands on ".jpeg", so equality must still be
  // checked.
  if (it == kTypes.end() || it->first != key) return {};
  return it->second;
}

}  // namespace platform::http
