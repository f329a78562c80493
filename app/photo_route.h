#pragma once
// GET /img/{typeAbsensi}/{subfolder}/{imgname}: stored attendance photos. The type names the
// folder setting (clockin, clockout, cuti, ijin); a photo that cannot be read gets the
// placeholder image (notFoundImage) with the same status 200. The settings are read per request.
#include "platform/http/handler.h"

namespace app {

void PhotoRoute(platform::http::ResponseWriter& w, platform::http::Request& r);

}  // namespace app
