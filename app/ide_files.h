#pragma once
// The IDE page's files: React, React DOM and the IDE's stylesheet and script, each named by its
// path below the package registry's "name@version/" folders and its integrity hash (the table of
// app/ide_assets/ide_assets.cmake). A build configured with the npm packages of app/ide_assets
// holds their bytes as well, checked against the hashes when it is built, and serves them under
// /ide/ for ideAssets: embedded.
#include <span>
#include <string_view>

#include "platform/http/router.h"

namespace app {

// The order of the table.
enum class IdeFileRole { kReact, kReactDom, kStylesheet, kScript };

struct IdeFile {
  std::string_view path;       // "react@18.2.0/umd/react.production.min.js"
  std::string_view integrity;  // "sha384-" and the base64 of the file's SHA-384
  std::string_view bytes;      // the file, or empty when the build holds none
};

// Where the page's files live below the server.
inline constexpr std::string_view kIdeFilesPrefix = "/ide/";

const IdeFile& IdeFileFor(IdeFileRole role);
std::span<const IdeFile> IdeFiles();
// Whether this build holds the files' bytes.
bool IdeFilesEmbedded();

// Registers GET and HEAD of kIdeFilesPrefix + path for each file (none when the build holds none):
// the bytes as built in, with their content type, an entity tag (the integrity hash) and a year
// of caching as immutable (a path names its version); If-None-Match answers 304.
void HandleIdeFiles(platform::http::Router& router);

}  // namespace app
