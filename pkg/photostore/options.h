#pragma once
// Which back end keeps the photos (photoStore, read at start with the other settings): folders on
// this machine (the default), or a bucket of an S3 object store, which every replica reaches alike.
#include <string>

#include "platform/s3/client.h"

namespace pkg::photostore {

enum class Backend { kFolders, kBucket };

struct Options {
  Backend backend = Backend::kFolders;
  platform::s3::Options bucket;  // with kBucket
};

// One line for the log and --check-config: "folders", or the endpoint, bucket and access key of
// the bucket. Never the secret.
std::string Describe(const Options& options);

}  // namespace pkg::photostore
