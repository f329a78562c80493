#include "app/photo_route.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/admin.h"
#include "pkg/config/config.h"
#include "platform/http/fileserver.h"
#include "platform/http/fileserver_beneath.h"
#include "platform/http/response.h"
#include "platform/log/log.h"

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

void ServePhoto(ClientLimits& limits, http::ResponseWriter& w, http::Request& r) {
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
    // A plain concatenation: the folder value carries its own closing "/". The file is opened
    // beneath the folder that value names up to its last "/", so links cannot lead out of it.
    std::string path = pkg::config::Get(key);
    const size_t root_size = path.rfind('/') + 1;  // 0 when there is no "/": the working directory
    path += subfolder;
    path += '/';
    path += r.Param("imgname");
    http::OpenedFile photo = http::OpenBeneath(path.substr(0, root_size), std::string_view(path).substr(root_size));
    if (photo.file && http::IsRegularFile(*photo.file)) {
      http::ServeFile(w, r, path, std::move(photo.file));
      CountPhotoServed(w.body_size());
      return;
    }
    break;
  }
  if (RefuseMiss(limits, w, r)) return;
  http::ServeFile(w, r, pkg::config::Get("notFoundImage"));
}

}  // namespace

http::Handler PhotoRoute(ClientLimits& limits) {
  return [&limits](http::ResponseWriter& w, http::Request& r) { ServePhoto(limits, w, r); };
}

}  // namespace app
