#pragma once
// Copying the photos kept in folders into the bucket, under the keys the bucket back end serves
// them by, so that a running installation can switch photoStore to s3. Idempotent and resumable:
// a photo already in the bucket with the same size and ETag (the MD5 of the file) is skipped, so
// a run cut short is simply run again. An object that differs from its file is never replaced
// (a replica on the bucket may have stored it since): it is reported as a conflict.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/s3/client.h"

namespace pkg::photostore {

// A folder setting and the key prefix its photos get. The value is a plain text prefix, as the
// route uses it: "/data/ijin/" holds sub-folders, "/data/ijin" names the siblings "ijin202312".
struct UploadSource {
  std::string setting;  // "cutiFolder"
  std::string value;    // its value
  std::string prefix;   // "cuti/"
};

// The photo folders of the settings: clockInFolder, clockOutFolder and the document folder's
// "selfie_attachment/" under "selfie_attachment/", cutiFolder under "cuti/", ijinFolder under
// "ijin/". Unset ones are left out, and one folder named twice is read once.
std::vector<UploadSource> UploadSources();

struct UploadTotals {
  uint64_t files = 0;  // photos found
  uint64_t uploaded = 0;
  uint64_t present = 0;    // already in the bucket, the same
  uint64_t conflicts = 0;  // in the bucket, different: kept
  uint64_t failed = 0;     // unreadable, or the store refused or did not answer
  uint64_t ignored = 0;    // links, and files the route cannot name (not one sub-folder deep, odd names)
  uint64_t bytes = 0;      // uploaded
};

// Uploads every regular file one sub-folder below each source (the route's subfolder and
// imgname), `parallel` at a time, on an event loop of its own. Links are not followed. A line of
// progress goes to `out` every 200 photos, and one line per failure or conflict.
UploadTotals Upload(platform::s3::Client& bucket, const std::vector<UploadSource>& sources, std::FILE* out,
                    unsigned parallel = 8);

}  // namespace pkg::photostore
