#pragma once
// Which back end keeps the photos, read once at start: folders on this machine (the default), or
// a bucket of an S3 object store, which every replica reaches alike.
#include <string>

#include "platform/error/error.h"
#include "platform/s3/client.h"

namespace pkg::photostore {

enum class Backend { kFolders, kBucket };

struct Options {
  Backend backend = Backend::kFolders;
  platform::s3::Options bucket;  // with kBucket
};

// photoStore: "folders" (or unset) or "s3"; with "s3" also s3Endpoint, s3Region (us-east-1),
// s3Bucket, s3AccessKey, s3SecretKey, s3PathStyle (true) and s3Timeout (seconds per wait, 10).
// Each key may be overridden by the environment. Fails, naming the key, on a value it cannot use;
// the endpoint, bucket and keys are checked when the store opens.
platform::Result<Options> ReadOptions();

// One line for the log and --check-config: "folders", or the endpoint, bucket and access key of
// the bucket. Never the secret.
std::string Describe(const Options& options);

}  // namespace pkg::photostore
