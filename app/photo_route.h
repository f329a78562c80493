#pragma once
// GET /img/{typeAbsensi}/{subfolder}/{imgname}: stored attendance photos. The type names the
// photo's folder (clockin, clockout, cuti, ijin); a photo that cannot be read gets the
// placeholder image (notFoundImage) with the same status 200. The settings are read per request.
//
// With folders the type's folder setting is the file's prefix, and the file is sent from the
// worker pool. With a bucket the photo is the object of key prefix/subfolder/imgname
// (pkg/photostore/layout.h), streamed on the connection's I/O thread (the route is inline and
// defers its answer), and the placeholder is read on the file pool; a name that cannot be a key
// part is a miss without any request to the store, and a store that fails or does not answer
// within s3Timeout gives the placeholder too (logged, at most one line a second).
//
// Photo names are a staff number and a time to the second, so the names of one person's photos
// can be walked. Answers with the placeholder (misses) are therefore limited per client address
// (limits.photo_misses, photoMissRatePerAddress): past it a miss answers 429 with Retry-After,
// is counted (photo_miss_refusals_total) and logged once per address and minute. Stored photos
// are always served.
#include "app/client_limits.h"
#include "pkg/photostore/store.h"
#include "platform/http/handler.h"

namespace app {

// The limits and the store must outlive the handler.
platform::http::Handler PhotoRoute(ClientLimits& limits, const pkg::photostore::Store& photos);

// Where the route's handler runs: the worker pool with folders, inline with a bucket.
platform::http::Dispatch PhotoRouteDispatch(const pkg::photostore::Store& photos);

}  // namespace app
