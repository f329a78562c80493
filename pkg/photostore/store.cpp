/*
 * Keeps photos either as files below a document folder or as objects in an S3 bucket. Open makes
 * that choice once: bucket_ is set only for the bucket, and the later operations branch on it. A
 * successful Save leaves in the Photo what Discard needs to undo it, the file or the key, and sets
 * stored_, without which Discard does nothing. File work is handed to the file pool, while bucket
 * calls are awaited directly.
 */
#include "pkg/photostore/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "pkg/photostore/store_metrics.h"
#include "platform/http/mime.h"
#include "platform/offload/offload.h"

namespace pkg::photostore {

namespace {

using Clock = std::chrono::steady_clock;
using detail::Count;
using detail::Outcome;
using detail::OutcomeOf;

}  // namespace

platform::Result<Store> Store::Open(Options options, boost::asio::any_io_executor files) {
  using R = platform::Result<Store>;
  // Done before the client can fail, so the families exist even when Open returns an error.
  detail::RegisterMetrics();
  std::unique_ptr<platform::s3::Client> bucket;
  if (options.backend == Backend::kBucket) {
    platform::Result<platform::s3::Client> client = platform::s3::Client::Open(options.bucket);
    if (client.error) return R::Fail(std::move(*client.error));
    bucket = std::move(client.value);
  }
  // Plain new, because the constructor is private and std::make_unique could not call it.
  return R::Ok(std::unique_ptr<Store>(new Store(std::move(options), std::move(files), std::move(bucket))));
}

std::string Store::Where(const std::string& document_folder, std::string_view folder) const {
  if (bucket_) return "s3://" + options_.bucket.bucket + "/" + std::string(folder);
  // Joined without a separator, so document_folder must bring its own final slash: "/data/" and
  // "cuti/" give "/data/cuti/".
  return document_folder + std::string(folder);
}

boost::asio::awaitable<platform::MaybeError> Store::Save(const std::string& document_folder, const std::string& folder,
                                                         std::string& name, const Content& content,
                                                         Photo& photo) const {
  if (bucket_) co_return co_await SaveToBucket(folder, name, content, photo);
  const std::string path = document_folder + folder;
  // The folder, the bytes and the file on the disk: blocking work, on the file pool.
  co_return co_await platform::offload::Run(files_, [&]() -> platform::MaybeError {
    struct stat st {};
    // Only a missing folder is made here. Another stat failure, such as a denied path, is left for
    // Create to report.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
      if (platform::MaybeError err = MkdirAll(path)) return err;
    }
    std::string bytes;
    if (platform::MaybeError err = content(bytes)) return err;
    // The clock starts after content has delivered, so producing the bytes is not timed, and a
    // failure there is not counted as a put.
    const auto start = Clock::now();
    platform::MaybeError err = photo.file_.Create(path, name);
    // A photo that did not reach the disk whole is no photo.
    if (!err) err = photo.file_.WriteAndSync(bytes);
    Count("put", err ? Outcome::kError : Outcome::kOk, start);
    if (err) return err;
    photo.stored_ = true;
    photo.size_ = bytes.size();
    photo.where_ = photo.file_.Path();
    return std::nullopt;
  });
}

boost::asio::awaitable<platform::MaybeError> Store::SaveToBucket(const std::string& folder, std::string& name,
                                                                 const Content& content, Photo& photo) const {
  platform::s3::Client& bucket = *bucket_;
  std::string bytes;
  // Fetched before the first request, so a photo without bytes costs the store nothing.
  if (platform::MaybeError err = content(bytes)) co_return err;
  platform::s3::PutOptions put;
  put.if_none_match_star = true;
  put.content_type = platform::http::TypeByExtension(platform::http::Extension(name));
  if (put.content_type.empty()) put.content_type = "application/octet-stream";
  // Each candidate is derived from the original name, which changes only on success. If "a.jpg" is
  // taken, its HEAD succeeds and the loop goes on to "a_2.jpg"; a 404 there lets the PUT go ahead.
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string candidate = NameTry(name, n);
    const std::string key = folder + candidate;
    // The HEAD finds a name taken on any store; If-None-Match also catches one taken since, on a
    // store that honours it.
    auto start = Clock::now();
    auto [info, missing] = co_await bucket.Head(key);
    Count("head", OutcomeOf(missing), start);
    if (!missing) continue;
    // Only a 404 means the name is free. Any other failure ends the save, since it says nothing
    // about the name.
    if (missing->status != 404) co_return missing->ToError();
    start = Clock::now();
    platform::s3::PutResult stored = co_await bucket.Put(key, bytes, put);
    Count("put", OutcomeOf(stored.error, true), start);
    // Another writer took the name between the HEAD and the PUT, so the next candidate starts
    // again with its own HEAD.
    if (stored.error && stored.error->status == 412) continue;
    if (stored.error) co_return stored.error->ToError();
    photo.stored_ = true;
    photo.size_ = bytes.size();
    photo.key_ = key;
    photo.where_ = "s3://" + options_.bucket.bucket + "/" + key;
    name = std::move(candidate);
    co_return std::nullopt;
  }
  co_return platform::Error{"s3: PUT " + folder + NameTry(name, kMaxNameTries) + ": " + std::to_string(kMaxNameTries) +
                            " names taken"};
}

boost::asio::awaitable<platform::MaybeError> Store::Discard(Photo& photo) const {
  if (!photo.stored_) co_return std::nullopt;
  // Cleared before the removal is tried, so a second Discard returns at once, even after a failed
  // first one.
  photo.stored_ = false;
  const auto start = Clock::now();
  if (bucket_) {
    std::optional<platform::s3::Error> err = co_await bucket_->Delete(photo.key_);
    // An object already gone counts as "not_found", yet the caller still gets the error.
    Count("delete", OutcomeOf(err), start);
    if (err) co_return err->ToError();
    co_return std::nullopt;
  }
  platform::MaybeError err = co_await platform::offload::Run(files_, [&photo] { return photo.file_.Remove(); });
  Count("delete", err ? Outcome::kError : Outcome::kOk, start);
  co_return err;
}

boost::asio::awaitable<platform::MaybeError> Store::Probe() const {
  if (!bucket_) co_return std::nullopt;
  std::optional<platform::s3::Error> err = co_await bucket_->Probe();
  if (err) co_return err->ToError();
  co_return std::nullopt;
}

}  // namespace pkg::photostore
