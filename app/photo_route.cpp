#include "app/photo_route.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/admin.h"
#include "pkg/config/config.h"
#include "platform/http/fileserver.h"
#include "platform/http/fileserver_beneath.h"

namespace app {

namespace http = platform::http;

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
    // A plain concatenation: the folder value carries its own closing "/". The file is opened
    // beneath the folder that value names up to its last "/", so links cannot lead out of it.
    std::string path = pkg::config::Get(key);
    const size_t root_size = path.rfind('/') + 1;  // 0 when there is no "/": the working directory
    path += subfolder;
    path += '/';
    path += r.Param("imgname");
    http::OpenedFile photo =
        http::OpenBeneath(path.substr(0, root_size), std::string_view(path).substr(root_size));
    if (photo.file && http::IsRegularFile(*photo.file)) {
      http::ServeFile(w, r, path, std::move(photo.file));
      CountPhotoServed(w.body_size());
      return;
    }
    break;
  }
  http::ServeFile(w, r, pkg::config::Get("notFoundImage"));
}

}  // namespace app
