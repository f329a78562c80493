#include "platform/http/observe.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "platform/encoding/json_string.h"
#include "platform/http/request_id.h"

namespace platform::http {
namespace {

constexpr std::string_view kUnmatched = "unmatched";
constexpr size_t kMaxLoggedText = 2048;  // longer paths and names are cut

// Paths and names come from clients: invalid UTF-8 is escaped as U+FFFD, long texts are cut.
void AppendJsonText(std::string& out, std::string_view text) {
  static constexpr platform::encoding::JsonStringOptions kLogText{false, false, false,
                                                                  platform::encoding::InvalidUtf8::kEscapeReplace};
  if (text.size() > kMaxLoggedText) text = text.substr(0, kMaxLoggedText);
  platform::encoding::AppendJsonString(out, text, kLogText);
}

template <class Int>
void AppendInt(std::string& out, Int v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

unsigned StatusOf(const ResponseWriter& w) { return w.hijacked() ? 101 : w.status(); }

// Body bytes that go out: none for HEAD, 1xx, 204 and 304 answers.
uint64_t SentBytes(const Request& r, const ResponseWriter& w) {
  unsigned status = StatusOf(w);
  if (r.verb == boost::beast::http::verb::head || status < 200 || status == 204 || status == 304) return 0;
  return w.body_size();
}

struct Layer {
  metrics::Family<metrics::Counter>* requests = nullptr;
  metrics::Family<metrics::Histogram>* durations = nullptr;
  int log_fd = -1;
  const TrustedProxies* proxies = nullptr;
};

// Counts, times and logs one answer as it stands now.
void Record(const Layer& layer, const ResponseWriter& w, const Request& r,
            std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  uint64_t ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  if (layer.requests != nullptr) {
    std::string_view route = r.route.empty() ? kUnmatched : r.route;
    char status[8];
    auto [end, ec] = std::to_chars(status, status + sizeof status, StatusOf(w));
    layer.requests->With({route, std::string_view(status, static_cast<size_t>(end - status))}).Add();
    layer.durations->With({route}).Observe(ns);
  }
  if (layer.log_fd >= 0) {
    std::string line = AccessLogLine(r, w, static_cast<double>(ns) / 1e9, layer.proxies);
    line += '\n';
    // One write per line; a short write (full disk, closed reader) loses the rest of the line.
    while (::write(layer.log_fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
  }
}

// The deferred rest of an answer, then its record; a fault is recorded too, then passed on.
boost::asio::awaitable<void> RecordAfter(std::shared_ptr<Layer> layer, boost::asio::awaitable<void> rest,
                                         ResponseWriter& w, Request& r, std::chrono::steady_clock::time_point start) {
  std::exception_ptr fault;
  try {
    co_await std::move(rest);
  } catch (...) {
    fault = std::current_exception();
  }
  Record(*layer, w, r, start);
  if (fault) std::rethrow_exception(fault);
}

}  // namespace

std::string AccessLogLine(const Request& r, const ResponseWriter& w, double seconds, const TrustedProxies* proxies) {
  std::string line;
  line.reserve(256);
  auto now = std::chrono::system_clock::now();
  time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char stamp[40];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ", static_cast<int>(ms));
  line += "{\"time\":\"";
  line += stamp;
  // A server failure is an error; everything else, client errors included, is the service at work.
  line += StatusOf(w) >= 500 ? "\",\"level\":\"error\"" : "\",\"level\":\"info\"";
  line += ",\"method\":";
  AppendJsonText(line, r.method);
  line += ",\"path\":";
  AppendJsonText(line, r.path);
  line += ",\"status\":";
  AppendInt(line, StatusOf(w));
  line += ",\"bytes\":";
  AppendInt(line, SentBytes(r, w));
  line += ",\"duration\":";
  char num[32];
  auto [end, ec] = std::to_chars(num, num + sizeof num, seconds, std::chars_format::fixed, 6);
  line.append(num, ec == std::errc() ? end : num);
  line += ",\"operation\":";
  AppendJsonText(line, r.operation_name);
  line += ",\"remote\":";
  // A v4 client of a dual-stack listener reads as its v4 address.
  const boost::asio::ip::address peer = Unmapped(r.remote.address());
  const boost::asio::ip::address client = proxies != nullptr ? proxies->ClientOf(r) : peer;
  std::string remote;
  if (client != peer) {
    remote = client.to_string();  // a forwarded address comes without its port
  } else {
    remote = peer.is_v6() ? "[" + peer.to_string() + "]" : peer.to_string();
    remote += ':';
    AppendInt(remote, r.remote.port());
  }
  AppendJsonText(line, remote);
  line += ",\"user_agent\":";
  AppendJsonText(line, r.Header("User-Agent"));
  line += ",\"request_id\":";
  AppendJsonText(line, RequestIdOf(&r.context));
  line += '}';
  return line;
}

Middleware Observe(ObserveOptions options) {
  auto layer = std::make_shared<Layer>();
  if (options.registry != nullptr) {
    layer->requests = &options.registry->AddCounter(
        "http_requests_total", "HTTP requests answered, by route and status.", {"route", "status"});
    layer->durations = &options.registry->AddHistogram("http_request_duration_seconds",
                                                       "Time spent answering HTTP requests, by route.", {"route"},
                                                       metrics::DurationBounds(), 1e-9);
  }
  layer->log_fd = options.access_log_fd;
  layer->proxies = options.proxies;
  return [layer](Handler next) -> Handler {
    return [layer, next = std::move(next)](ResponseWriter& w, Request& r) {
      auto start = std::chrono::steady_clock::now();
      next(w, r);
      // A deferred answer is counted and logged once it is complete: its status and body come
      // with it. The writer and the request live until then.
      if (w.deferred()) {
        w.Defer(RecordAfter(layer, w.TakeDeferred(), w, r, start));
        return;
      }
      Record(*layer, w, r, start);
    };
  };
}

}  // namespace platform::http
