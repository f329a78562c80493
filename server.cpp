// Process entry: start-up order, routes, CORS settings, IDE page, endpoint set-up.
#include <sys/resource.h>

#include <cctype>
#include <functional>
#include <memory>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "graph/generated/generated.h"
#include "graph/resolver/resolver.h"
#include "internal/services.h"
#include "pkg/auth/middleware.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "platform/graphql/error.h"
#include "platform/graphql/transport/server.h"
#include "platform/graphql/transport/websocket.h"
#include "platform/http/cors.h"
#include "platform/http/fileserver.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/log.h"

namespace {

namespace http = platform::http;

// Integrity hashes (sha384) of the IDE's files as the content delivery network serves them.
constexpr std::string_view kGraphiqlVersion = "3.0.6";
constexpr std::string_view kCssSRI = "sha384-yz3/sqpuplkA7msMo0FE4ekg0xdwdvZ8JX9MVZREsxipqjU4h8IRfmAMRcb1QpUy";
constexpr std::string_view kJsSRI = "sha384-Sntd+AoO/Fp2wXBOr+uLca2KhF+tmz4821GENMGBejijmj12LZ8YQ01Lr7lNQC5z";
constexpr std::string_view kReactSRI = "sha384-tMH8h3BGESGckSAVGZ82T9n90ztNXxvdwvdM6UoR56cYcf+0iGXBliJ29D+wZ/x8";
constexpr std::string_view kReactDOMSRI = "sha384-bm7MnzvK++ykSwVJ2tynSE5TRdN+xL418osEVF2DE/L/gfWHj91J2Sphe582B1Bh";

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

struct IdePage {
  std::string title;
  std::string endpoint;
  std::string version;
};

std::string RenderIdePage(const IdePage& p) {
  const bool absolute = !SchemeOf(p.endpoint).empty();
  const std::string subscription = SubscriptionEndpoint(p.endpoint);
  const std::string cdn = "https://cdn.jsdelivr.net/npm/";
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
  script(cdn + "react@18.2.0/umd/react.production.min.js", kReactSRI);
  script(cdn + "react-dom@18.2.0/umd/react-dom.production.min.js", kReactDOMSRI);
  page += "  <link rel=\"stylesheet\" href=\"" + HtmlEscape(cdn + "graphiql@" + p.version + "/graphiql.min.css") +
          "\" integrity=\"" + HtmlEscape(kCssSRI) + "\" crossorigin=\"anonymous\"/>\n";
  page += "</head>\n<body>\n  <div id=\"graphiql\">Loading...</div>\n";
  script(cdn + "graphiql@" + p.version + "/graphiql.min.js", kJsSRI);
  page += "  <script>\n";
  if (absolute) {
    page += "    const url = " + JsString(p.endpoint) + ";\n";
    page += "    const subscriptionUrl = " + JsString(subscription) + ";\n";
  } else {
    page += "    const url = location.protocol + '//' + location.host + " + JsString(p.endpoint) + ";\n";
    page += "    const wsProto = location.protocol == 'https:' ? 'wss:' : 'ws:';\n";
    page += "    const subscriptionUrl = wsProto + '//' + location.host + " + JsString(p.endpoint) + ";\n";
  }
  page +=
      "    const fetcherHeaders = null;\n"
      "    const uiHeaders = null;\n"
      "    const fetcher = GraphiQL.createFetcher({ url, subscriptionUrl, headers: fetcherHeaders });\n"
      "    ReactDOM.render(\n"
      "      React.createElement(GraphiQL, {\n"
      "        fetcher: fetcher,\n"
      "        isHeadersEditorEnabled: true,\n"
      "        shouldPersistHeaders: true,\n"
      "        headers: JSON.stringify(uiHeaders, null, 2)\n"
      "      }),\n"
      "      document.getElementById('graphiql'),\n"
      "    );\n"
      "  </script>\n"
      "</body>\n</html>\n";
  return page;
}

// GET /img/{typeAbsensi}/{subfolder}/{imgname}: stored attendance photos. A photo that cannot be
// read gets the placeholder image with the same status 200. The folders are read per request.
void PhotoRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string_view type = r.Param("typeAbsensi");
  const std::string_view subfolder = r.Param("subfolder");
  if (type.empty()) {
    w.Write("Invalid typeAbsensi");
    return;
  }
  if (subfolder.empty()) {
    w.Write("Invalid subfolder");
    return;
  }
  if (http::ContainsDotDot(r.path)) {
    http::Error(w, "invalid URL path", 400);
    return;
  }
  static constexpr std::pair<std::string_view, std::string_view> kFolderKeys[] = {
      {"clockin", "clockInFolder"}, {"clockout", "clockOutFolder"}, {"cuti", "cutiFolder"}, {"ijin", "ijinFolder"}};
  for (const auto& [name, key] : kFolderKeys) {
    if (type != name) continue;
    // A plain concatenation: the folder value carries its own closing "/".
    std::string path = pkg::config::Get(key);
    path += subfolder;
    path += '/';
    path += r.Param("imgname");
    http::OpenedFile photo = http::OpenForSending(path);
    if (photo.file && http::IsRegularFile(*photo.file)) {
      http::ServeFile(w, r, path, std::move(photo.file));
      return;
    }
    break;
  }
  http::ServeFile(w, r, pkg::config::Get("notFoundImage"));
}

// --- GraphQL endpoint -------------------------------------------------------------------------
// Builds the executable schema (the resolver root over the services, every complexity entry
// empty) and the endpoint, and mounts the endpoint on "/query" for every method. The endpoint is
// owned by its route and lives as long as the router. Returns the test for requests whose answer
// never blocks (introspection, __typename, refusals), which may run on the I/O threads.
std::function<bool(const http::Request&)> MountGraphQL(http::Router& router,
                                                        std::shared_ptr<const internal::Services> services) {
  graph::generated::Config cfg;
  cfg.Resolvers = std::make_shared<graph::resolver::Resolver>(std::move(services));
  auto endpoint = std::make_shared<platform::graphql::transport::Server>(
      graph::generated::NewExecutableSchema(std::move(cfg)));
  // The first transport: websocket upgrades ("graphql-ws", "graphql-transport-ws"), keep-alive 10 s.
  endpoint->SetWebsocketTransport(std::make_shared<platform::graphql::transport::Websocket>());
  router.HandleAll("/query", [endpoint](http::ResponseWriter& w, http::Request& r) { endpoint->ServeHTTP(w, r); });
  return [endpoint](const http::Request& r) { return r.RoutingPath() == "/query" && endpoint->RunsInline(r); };
}
// --- end of GraphQL endpoint ------------------------------------------------------------------

// Many idle keep-alive connections each hold a descriptor: use all the process may have.
void RaiseDescriptorLimit() {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main() {
  pkg::config::Load();
  if (pkg::config::Data.load() == nullptr) {
    platform::log::Print(
        "server: no readable configuration file (config.yaml) in the working directory; not starting");
    return 1;
  }

  const char* port_env = std::getenv("PORT");
  std::string port = port_env && *port_env ? port_env : "8080";

  http::Router router;

  pkg::database::InitDB();

  http::CorsOptions cors_options;
  cors_options.allowed_origins = {"*"};
  cors_options.allowed_headers = {"*"};
  cors_options.allow_credentials = true;
  http::Cors cors(cors_options);

  router.Use(pkg::auth::Middleware(), cors.Handler());

  const std::string ide_page = RenderIdePage({"GraphQL playground", "/query", std::string(kGraphiqlVersion)});
  router.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}", PhotoRoute);
  router.HandleAll(
      "/",
      [&ide_page](http::ResponseWriter& w, http::Request&) {
        w.Header().set(boost::beast::http::field::content_type, "text/html; charset=UTF-8");
        w.Write(ide_page);
      },
      http::Dispatch::kInline);
  // The services get the database, the configuration and the clock here, once.
  auto services = std::make_shared<const internal::Services>(internal::Dependencies{
      *pkg::database::Handle, internal::Settings(pkg::config::Data.load()), internal::SystemClock});
  std::function<bool(const http::Request&)> graphql_inline = MountGraphQL(router, std::move(services));

  platform::log::Println("connect to http://localhost:", port, "/ for GraphQL playground");

  RaiseDescriptorLimit();
  http::ServerOptions options;
  // Request bodies are capped (413 before reading) so one request cannot exhaust memory.
  if (int64_t max_body = pkg::config::GetInt("maxRequestBody"); max_body > 0) {
    options.max_body = static_cast<uint64_t>(max_body);
  }
  // Preflights, 404/405 answers and the IDE page never block: they run on the I/O threads.
  options.run_inline = [&router, &graphql_inline](const http::Request& r) {
    return http::Cors::IsPreflight(r) || router.Inline(r) || graphql_inline(r);
  };
  http::Server server(":" + port, router.AsHandler(), options);
  platform::MaybeError err = server.ListenAndServe();
  platform::log::Print(err ? err->message : "http: server closed");
  std::_Exit(1);
}
