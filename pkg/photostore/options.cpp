/*
 * Builds the text by plain concatenation, reading the bucket's fields only when the back end is
 * not kFolders.
 */
#include "pkg/photostore/options.h"

namespace pkg::photostore {

std::string Describe(const Options& o) {
  if (o.backend == Backend::kFolders) return "folders";
  const platform::s3::Options& b = o.bucket;
  return "s3 " + b.endpoint + " bucket " + b.bucket + " (region " + b.region + ", access key " + b.access_key +
         (b.path_style ? ", path style" : ", virtual hosts") + ")";
}

}  // namespace pkg::photostore
