#include "app/photo_route.h"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "app/admin.h"
#include "pkg/config/config.h"
#include "pkg/photostore/layout.h"
#include "pkg/photostore/serve.h"
#include "platform/http/fileserver.h"
#include "platform/http/fileserver_beneath.h"
#include "platform/http/request_id.h"
#include "platform/http/response.h"
#include "platform/log/log.h"
#include "platform/offload/offload.h"

namespace app {

namespace http = platform::http;

namespace {

// A miss past the limit: 429 and Retry-After instead of the placeholder. Whether the client is
// past it is asked only here, so stored photos never wait for it.
bool RefuseMiss(ClientLimits& limits, http::ResponseWriter& w, const http::Request& r) {
  if (!limits.photo_misses.Enabled()) return false;
  const std::string client = limits.proxies.ClientOf(r).to_string();
  const platform::ratelimit::ThrottleDecision d = limits.photo_misses.Take(client);
  if (d.allowed) return false;
  CountPhotoMissRefused();
  if (d.first_in_minute) {
    platform::log::Print("photo: " + client + " is past photoMissRatePerAddress (" +
                         std::to_string(limits.photo_misses.Rate()) +
                         " missing photos a minute); answering 429 for the rest of the minute");
  }
  w.Header().set(boost::beast::http::field::retry_after, std::to_string(d.retry_after_seconds));
  http::Error(w, "Too Many Requests", 429);
  return true;
}

// The placeholder, or 429 past the miss limit. A local file, read on the file pool when the
// handler runs on an I/O thread.
boost::asio::awaitable<void> Miss(ClientLimits& limits, const pkg::photostore::Store& photos, http::ResponseWriter& w,
                                  http::Request& r) {
  if (RefuseMiss(limits, w, r)) co_return;
  co_await platform::offload::Run(photos.files(), [&w, &r] {
    http::ServeFile(w, r, pkg::config::Get("notFoundImage"));
    return true;
  });
}

// A store that fails the route leaves no trace in its answers (the placeholder, as for a missing
// photo): the failure is logged, at most one line a second with the count since the last, so a
// store that is down does not flood the log. Relaxed atomics: under a race a line more or less.
void LogStoreFailure(const platform::s3::Error& err, const http::Request& r) {
  static std::atomic<int64_t> last_second{0};
  static std::atomic<uint64_t> unlogged{0};
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t last = last_second.load(std::memory_order_relaxed);
  if (now == last || !last_second.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    unlogged.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const uint64_t more = unlogged.exchange(0, std::memory_order_relaxed);
  platform::log::Print(platform::log::Level::kWarn,
                       "photo: placeholder for a photo the store did not give: " + err.message +
                           (more > 0 ? " (and " + std::to_string(more) + " more since the last such line)" : ""),
                       {http::RequestIdOf(&r.context)});
}

boost::asio::awaitable<void> FromBucket(ClientLimits& limits, const pkg::photostore::Store& photos,
                                        http::ResponseWriter& w, http::Request& r, std::string key) {
  // Named: GCC 12 lays out a frame wrongly for a bare co_await as an if's condition.
  const std::optional<platform::s3::Error> failed =
      co_await pkg::photostore::ServeObject(w, r, *photos.bucket(), std::move(key));
  if (!failed) {
    CountPhotoServed(w.body_size());
    co_return;
  }
  if (failed->status != 404) LogStoreFailure(*failed, r);
  co_await Miss(limits, photos, w, r);
}

void ServePhoto(ClientLimits& limits, const pkg::photostore::Store& photos, http::ResponseWriter& w, http::Request& r) {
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
  const pkg::photostore::PhotoType* photo_type = pkg::photostore::FindPhotoType(type);
  const std::string_view name = r.Param("imgname");
  if (photos.bucket() != nullptr) {
    // As the file sender would answer before touching a file.
    if (http::RefuseOrRedirect(w, r)) return;
    // Escapes where none is needed ("%2e", "%2F") leave the segments undecoded: no photo's name.
    const bool escaped = r.RoutingPath() != r.path;
    if (photo_type && !escaped && pkg::photostore::PlainName(subfolder) && pkg::photostore::PlainName(name)) {
      w.Defer(FromBucket(limits, photos, w, r, pkg::photostore::ObjectKey(*photo_type, subfolder, name)));
    } else {
      w.Defer(Miss(limits, photos, w, r));
    }
    return;
  }
  if (photo_type) {
    // A plain concatenation: the folder value carries its own closing "/". The file is opened
    // beneath the folder that value names up to its last "/", so links cannot lead out of it.
    std::string path = pkg::config::Get(photo_type->folder_key);
    const size_t root_size = path.rfind('/') + 1;  // 0 when there is no "/": the working directory
    path += subfolder;
    path += '/';
    path += name;
    http::OpenedFile photo = http::OpenBeneath(path.substr(0, root_size), std::string_view(path).substr(root_size));
    if (photo.file && http::IsRegularFile(*photo.file)) {
      http::ServeFile(w, r, path, std::move(photo.file));
      CountPhotoServed(w.body_size());
      return;
    }
  }
  if (RefuseMiss(limits, w, r)) return;
  http::ServeFile(w, r, pkg::config::Get("notFoundImage"));
}

}  // namespace

http::Handler PhotoRoute(ClientLimits& limits, const pkg::photostore::Store& photos) {
  return [&limits, &photos](http::ResponseWriter& w, http::Request& r) { ServePhoto(limits, photos, w, r); };
}

http::Dispatch PhotoRouteDispatch(const pkg::photostore::Store& photos) {
  return photos.bucket() != nullptr ? http::Dispatch::kInline : http::Dispatch::kPool;
}

}  // namespace app
