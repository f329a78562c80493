/*
 * Serves the IDE's files from memory, out of data linked into the executable. A table built once
 * joins the generated path and integrity of each file with a view of its bytes, and HandleIdeFiles
 * registers one route per entry, with a handler that refers back into the table. In a build
 * without the data the table still lists paths and integrity values, but the views are empty and
 * no route is registered.
 */
#include "app/ide_files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "generated/ide_files.h"
#include "platform/http/conditional.h"
#include "platform/http/mime.h"

#if ABSENSI_IDE_FILES_EMBEDDED
// Written by app/ide_assets/embed.cmake: the files one after another, and their lengths.
extern "C" const char absensi_ide_data[];
extern "C" const std::uint64_t absensi_ide_sizes[];
#endif

namespace app {

namespace {

namespace http = platform::http;
namespace bhttp = boost::beast::http;

constexpr size_t kCount = std::size(generated::kIdeFiles);
// IdeFileFor uses the role as an index, so the generated table must follow the order of the enum
// and kScript must remain its last value.
static_assert(kCount == static_cast<size_t>(IdeFileRole::kScript) + 1, "one table entry per IdeFileRole");

std::array<IdeFile, kCount> MakeTable() {
  std::array<IdeFile, kCount> files;
  // Unused in a build without embedded data, hence the attribute.
  [[maybe_unused]] size_t offset = 0;
  for (size_t i = 0; i < kCount; ++i) {
    files[i].path = generated::kIdeFiles[i].path;
    files[i].integrity = generated::kIdeFiles[i].integrity;
#if ABSENSI_IDE_FILES_EMBEDDED
    // The offset is the sum of the lengths before this file: with lengths 100 and 50, the second
    // file starts at 100 and a third at 150. The data must therefore be joined in table order.
    files[i].bytes = std::string_view(absensi_ide_data + offset, absensi_ide_sizes[i]);
    offset += absensi_ide_sizes[i];
#endif
  }
  return files;
}

// Built on first use and only read afterwards (a function-local static: thread-safe start).
const std::array<IdeFile, kCount>& Table() {
  static const std::array<IdeFile, kCount> table = MakeTable();
  return table;
}

void ServeIdeFile(const IdeFile& file, const std::string& etag, std::string_view type, http::ResponseWriter& w,
                  http::Request& r) {
  auto& h = w.Header();
  h.set(bhttp::field::etag, etag);
  // One year in seconds (365 * 86400). Both headers are set before the preconditions are checked,
  // so a 304 carries them too.
  h.set(bhttp::field::cache_control, "public, max-age=31536000, immutable");
  const http::Preconditions pre{r.method,
                                r.Header("If-Match"),
                                r.Header("If-Unmodified-Since"),
                                r.Header("If-None-Match"),
                                r.Header("If-Modified-Since"),
                                r.Header("If-Range")};
  switch (http::CheckPreconditions(pre, 0, etag).answer) {
    case http::PreconditionOutcome::Answer::kNotModified: w.WriteHeader(304); return;
    case http::PreconditionOutcome::Answer::kPreconditionFailed: w.WriteHeader(412); return;
    case http::PreconditionOutcome::Answer::kProceed: break;
  }
  h.set(bhttp::field::content_type, type);
  h.set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(200);
  w.AddFixed(file.bytes);
}

}  // namespace

const IdeFile& IdeFileFor(IdeFileRole role) { return Table()[static_cast<size_t>(role)]; }

std::span<const IdeFile> IdeFiles() { return Table(); }

bool IdeFilesEmbedded() { return ABSENSI_IDE_FILES_EMBEDDED != 0; }

void HandleIdeFiles(http::Router& router) {
  if (!IdeFilesEmbedded()) return;
  for (const IdeFile& file : IdeFiles()) {
    // Capturing the entry by reference is sound because the table is a function-local static that
    // lives until the process exits. The ETag, the integrity value in double quotes, and the
    // content type are worked out once here instead of on each request.
    router.Handle(
        {"GET", "HEAD"}, std::string(kIdeFilesPrefix) + std::string(file.path),
        [&file, etag = "\"" + std::string(file.integrity) + "\"",
         type = http::TypeByExtension(http::Extension(file.path))](http::ResponseWriter& w, http::Request& r) {
          ServeIdeFile(file, etag, type, w, r);
        },
        http::Dispatch::kInline);
  }
}

}  // namespace app
