// The GraphQL IDE page served on "/": loads the IDE and React from a content delivery network.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The IDE release the page loads; the integrity hashes belong to it.
inline constexpr std::string_view kGraphiqlVersion = "3.0.6";

struct IdePage {
  std::string title;
  std::string endpoint;
  std::string version;
};

std::string RenderIdePage(const IdePage& p);

}  // namespace app
