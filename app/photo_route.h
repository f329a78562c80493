#pragma once
// GET /img/{typeAbsensi}/{subfolder}/{imgname}: stored attendance photos. The type names the
// folder setting (clockin, clockout, cuti, ijin); a photo that cannot be read gets the
// placeholder image (notFoundImage) with the same status 200. The settings are read per request.
//
// Photo names are a staff number and a time to the second, so the names of one person's photos
// can be walked. Answers with the placeholder (misses) are therefore limited per client address
// (limits.photo_misses, photoMissRatePerAddress): past it a miss answers 429 with Retry-After,
// is counted (photo_miss_refusals_total) and logged once per address and minute. Stored photos
// are always served.
#include "app/client_limits.h"
#include "platform/http/handler.h"

namespace app {

// The limits must outlive the handler.
platform::http::Handler PhotoRoute(ClientLimits& limits);

}  // namespace app
