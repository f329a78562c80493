// The GraphQL IDE page served on "/": loads the IDE and React from a content delivery network,
// or from the server itself (app/ide_files.h).
#pragma once

#include <string>

namespace app {

// Where the page loads the IDE's files from (ideAssets).
enum class IdeAssets { kCdn, kEmbedded };

struct IdePage {
  std::string title;
  std::string endpoint;
  IdeAssets assets = IdeAssets::kCdn;
};

std::string RenderIdePage(const IdePage& p);

}  // namespace app
