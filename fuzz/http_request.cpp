// Bytes as one raw request: the parser with the server's limits and its feeding step, the framing
// and Host checks, target splitting, routing through the CORS layer, and the answer's head. Inputs
// are short, so a byte 0xFF followed by a count k and a byte c stands for c repeated k * 1024
// times: header fields past 64 KiB and blocks near the 1 MiB limit are within reach.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/cors.h"
#include "platform/http/path.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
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
    router.HandleAll(
        "/", [](http::ResponseWriter& w, http::Request&) { w.Write("<html></html>"); }, http::Dispatch::kInline);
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

std::string Expand(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xff && i + 2 < size) {
      out.append(size_t{data[i + 1]} * 1024, static_cast<char>(data[i + 2]));
      i += 2;
    } else {
      out.push_back(static_cast<char>(data[i]));
    }
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t raw_size) {
  static Service service;
  static const http::ServerOptions limits;
  std::string input = Expand(raw, raw_size);
  const char* data = input.data();
  size_t size = input.size();
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(limits.max_header);
  parser.body_limit(limits.max_body);
  boost::system::error_code ec;
  size_t used = 0;
  while (used < size && !parser.is_done()) {
    size_t n = http::ParseSome(parser, boost::asio::buffer(data + used, size - used), ec);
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
  if (http::FramingFault(msg, msg.version()) != 0) return 0;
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
