// Bytes as one raw request: the parser with the server's limits, target splitting, routing
// through the CORS layer, and the answer's head.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/cors.h"
#include "platform/http/path.h"
#include "platform/http/router.h"
#include "platform/http/wire.h"

namespace {

namespace http = platform::http;
namespace bhttp = boost::beast::http;

struct Service {
  Service() : cors(Options()) {
    router.Use(cors.Handler());
    router.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}", [](http::ResponseWriter& w, http::Request& r) {
      w.Write(std::string(r.Param("typeAbsensi")) + "/" + std::string(r.Param("subfolder")) + "/" +
              std::string(r.Param("imgname")));
    });
    router.HandleAll("/", [](http::ResponseWriter& w, http::Request&) { w.Write("<html></html>"); },
                     http::Dispatch::kInline);
    router.HandleAll("/query", [](http::ResponseWriter& w, http::Request& r) {
      http::QueryValues q;
      http::ParseQuery(r.raw_query, q);
      w.Header().set("Content-Type", "application/json");
      w.Write(r.body);
    });
  }
  static http::CorsOptions Options() {
    http::CorsOptions o;
    o.allowed_origins = {"*"};
    o.allowed_headers = {"*"};
    o.allow_credentials = true;
    return o;
  }
  http::Cors cors;
  http::Router router;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service service;
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(1 << 20);
  boost::system::error_code ec;
  size_t used = 0;
  while (used < size && !parser.is_done()) {
    size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    used += n;
    if (ec == bhttp::error::need_more) {
      ec = {};
      if (n == 0) break;
      continue;
    }
    if (ec) return 0;
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
  }
  auto& msg = parser.get();
  http::Request r(static_cast<const bhttp::fields&>(msg));
  r.method = msg.method_string();
  r.verb = msg.method();
  r.version = msg.version();
  r.target.assign(msg.target());
  if (http::SplitTarget(r.target, r.raw_path, r.path, r.raw_query, r.verb == bhttp::verb::connect)) return 0;
  r.body = std::move(msg.body());
  (void)service.router.Inline(r);
  http::ResponseWriter w;
  service.router.ServeHTTP(w, r);
  bool keep_alive = msg.keep_alive();
  std::string head;
  http::SerializeHead(w, r.verb, r.version, keep_alive, head);
  for (const auto& f : msg) (void)http::CanonicalHeaderKey(f.name_string());
  return 0;
}
