// The IDE page: one HTML document rendered once at start-up.
#include "app/ide_page.h"

#include <cctype>
#include <string_view>

#include "app/ide_files.h"
#include "platform/graphql/error.h"

namespace app {
namespace {

// The content delivery network serves the registry's packages byte for byte below this address.
constexpr std::string_view kCdnPrefix = "https://cdn.jsdelivr.net/npm/";

// HTML text and quoted attribute values.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

// A JavaScript string literal, safe inside a script element: the kit's JSON string form escapes
// <, >, &, U+2028 and U+2029 as well.
std::string JsString(std::string_view s) {
  std::string out;
  platform::graphql::AppendJsonString(out, s);
  return out;
}

// The scheme of a URL text ("" when it has none): letters, digits, "+-." after a letter, then ':'.
std::string_view SchemeOf(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// The endpoint with its scheme set to ws (wss for https): "ws:" "//" authority path.
std::string SubscriptionEndpoint(std::string_view endpoint) {
  std::string_view scheme = SchemeOf(endpoint);
  std::string_view rest = endpoint.substr(scheme.empty() ? 0 : scheme.size() + 1);
  std::string out = scheme == "https" ? "wss:" : "ws:";
  if (rest.substr(0, 2) == "//") {
    out += rest;
  } else if (!rest.empty()) {
    out += "//";
    out += rest;
  }
  return out;
}

}  // namespace

std::string RenderIdePage(const IdePage& p) {
  const bool absolute = !SchemeOf(p.endpoint).empty();
  const std::string subscription = SubscriptionEndpoint(p.endpoint);
  // The one difference between the two sources: the address each file's path is put under.
  const std::string_view prefix = p.assets == IdeAssets::kEmbedded ? kIdeFilesPrefix : kCdnPrefix;
  auto address = [prefix](IdeFileRole role) { return std::string(prefix) + std::string(IdeFileFor(role).path); };
  auto integrity = [](IdeFileRole role) { return IdeFileFor(role).integrity; };
  std::string page;
  page += "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n  <title>";
  page += HtmlEscape(p.title);
  page +=
      "</title>\n"
      "  <style>\n"
      "    body { height: 100%; margin: 0; width: 100%; overflow: hidden; }\n"
      "    #graphiql { height: 100vh; }\n"
      "  </style>\n";
  auto script = [&](const std::string& src, std::string_view sri) {
    page += "  <script src=\"" + HtmlEscape(src) + "\" integrity=\"" + HtmlEscape(sri) +
            "\" crossorigin=\"anonymous\"></script>\n";
  };
  script(address(IdeFileRole::kReact), integrity(IdeFileRole::kReact));
  script(address(IdeFileRole::kReactDom), integrity(IdeFileRole::kReactDom));
  page += "  <link rel=\"stylesheet\" href=\"" + HtmlEscape(address(IdeFileRole::kStylesheet)) + "\" integrity=\"" +
          HtmlEscape(integrity(IdeFileRole::kStylesheet)) + "\" crossorigin=\"anonymous\"/>\n";
  page += "</head>\n<body>\n  <div id=\"graphiql\">Loading...</div>\n";
  script(address(IdeFileRole::kScript), integrity(IdeFileRole::kScript));
  page += "  <script>\n";
  if (absolute) {
    page += "    const url = " + JsString(p.endpoint) + ";\n";
    page += "    const subscriptionUrl = " + JsString(subscription) + ";\n";
  } else {
    page += "    const url = location.protocol + '//' + location.host + " + JsString(p.endpoint) + ";\n";
    page += "    const wsProto = location.protocol == 'https:' ? 'wss:' : 'ws:';\n";
    page += "    const subscriptionUrl = wsProto + '//' + location.host + " + JsString(p.endpoint) + ";\n";
  }
  // No preset headers: the fetcher gets none and the header editor no text at all (it refuses
  // any text that is not a JSON object, also "null", and then runs no query).
  page +=
      "    const fetcher = GraphiQL.createFetcher({ url, subscriptionUrl });\n"
      "    ReactDOM.render(\n"
      "      React.createElement(GraphiQL, {\n"
      "        fetcher: fetcher,\n"
      "        isHeadersEditorEnabled: true,\n"
      "        shouldPersistHeaders: true,\n"
      "      }),\n"
      "      document.getElementById('graphiql'),\n"
      "    );\n"
      "  </script>\n"
      "</body>\n</html>\n";
  return page;
}

}  // namespace app
