#include "pkg/photostore/options.h"

#include <chrono>

#include "pkg/config/config.h"

namespace pkg::photostore {

namespace {

// "true"/"false" and their usual spellings; nullopt for anything else.
std::optional<bool> Flag(const std::string& v) {
  if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "0" || v == "no" || v == "off") return false;
  return std::nullopt;
}

}  // namespace

platform::Result<Options> ReadOptions() {
  using R = platform::Result<Options>;
  namespace config = pkg::config;
  auto o = std::make_unique<Options>();
  const std::string kind = config::Get("photoStore");
  if (kind.empty() || kind == "folders") return R::Ok(std::move(o));
  if (kind != "s3") return R::Fail("photoStore is \"" + kind + "\": use folders or s3");
  o->backend = Backend::kBucket;
  platform::s3::Options& b = o->bucket;
  b.endpoint = config::Get("s3Endpoint");
  if (std::string region = config::Get("s3Region"); !region.empty()) b.region = std::move(region);
  b.bucket = config::Get("s3Bucket");
  b.access_key = config::Get("s3AccessKey");
  b.secret_key = config::Get("s3SecretKey");
  if (std::string style = config::Get("s3PathStyle"); !style.empty()) {
    std::optional<bool> on = Flag(style);
    if (!on) return R::Fail("s3PathStyle is \"" + style + "\": use true or false");
    b.path_style = *on;
  }
  if (!config::Get("s3Timeout").empty()) {
    const int64_t seconds = config::GetInt("s3Timeout");
    if (config::NotWholeNumber("s3Timeout") || seconds <= 0 || seconds > 3600) {
      return R::Fail("s3Timeout is \"" + config::Get("s3Timeout") + "\": use whole seconds from 1 to 3600");
    }
    b.timeout = std::chrono::seconds(seconds);
  }
  return R::Ok(std::move(o));
}

std::string Describe(const Options& o) {
  if (o.backend == Backend::kFolders) return "folders";
  const platform::s3::Options& b = o.bucket;
  return "s3 " + b.endpoint + " bucket " + b.bucket + " (region " + b.region + ", access key " + b.access_key +
         (b.path_style ? ", path style" : ", virtual hosts") + ")";
}

}  // namespace pkg::photostore
