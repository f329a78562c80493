#pragma once
// The attendance photo store, over one of two back ends chosen at start: folders on this machine
// (files created exclusively and flushed, below the document folder) or a bucket of an S3 object
// store (keys are the photos' paths below their folder, so the photo URLs stay the same). The
// clock-in stores its selfie here before its row goes in, and discards it when the row fails.
//
// Thread safety: a Store is read-only after Open; the bucket client keeps its connections per
// event loop, and folder work runs on the file pool.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/photostore/folders.h"
#include "pkg/photostore/options.h"
#include "platform/error/error.h"
#include "platform/s3/client.h"

namespace pkg::photostore {

// A stored photo that no row names yet. A file stays open until the photo is dropped.
class Photo {
 public:
  bool stored() const { return stored_; }
  uint64_t size() const { return size_; }
  // The file's path, or the bucket and key ("s3://bucket/key"), for the log.
  const std::string& where() const { return where_; }

 private:
  friend class Store;
  bool stored_ = false;
  uint64_t size_ = 0;
  std::string where_;
  std::string key_;  // in the bucket
  PhotoFile file_;   // in a folder
};

// Asked for the photo's bytes once the folder exists (the folders back end makes it first).
using Content = std::function<platform::MaybeError(std::string& bytes)>;

class Store {
 public:
  // The folders back end runs its blocking work on `files`; the bucket back end opens a client
  // (settings checked, nothing connected). Fails with the client's reason for unusable settings.
  static platform::Result<Store> Open(Options options, boost::asio::any_io_executor files);

  Backend backend() const { return options_.backend; }
  const Options& options() const { return options_; }
  // The bucket's client; null with folders.
  platform::s3::Client* bucket() const { return bucket_.get(); }
  boost::asio::any_io_executor files() const { return files_; }

  // Where photos of `folder` ("selfie_attachment/202612/") go, for the log: the folder below
  // document_folder, or the bucket and key prefix.
  std::string Where(const std::string& document_folder, std::string_view folder) const;

  // Stores a photo as `folder` + `name`, a taken name becoming "<stem>_2.jpg", "<stem>_3.jpg", ...
  // (`name` then holds the name used). Folders: below document_folder, the folder made when it
  // does not exist, then `content` asked for the bytes, then the file created exclusively, written
  // and flushed, all on the file pool; file-system failures read as those calls fail ("open
  // <path>: <reason>"). Bucket: `content` first, then a HEAD of the name and a PUT with
  // If-None-Match: * (a store that honours it refuses a name taken meanwhile), its SHA-256 and
  // MD5 sent along; the store's failures read as the client's errors. Nothing is kept on failure.
  boost::asio::awaitable<platform::MaybeError> Save(const std::string& document_folder, const std::string& folder,
                                                    std::string& name, const Content& content, Photo& photo) const;

  // Removes a stored photo that no row will name.
  boost::asio::awaitable<platform::MaybeError> Discard(Photo& photo) const;

  // Whether the store answers: a HEAD of the bucket; folders always do.
  boost::asio::awaitable<platform::MaybeError> Probe() const;

 private:
  Store(Options options, boost::asio::any_io_executor files, std::unique_ptr<platform::s3::Client> bucket)
      : options_(std::move(options)), files_(std::move(files)), bucket_(std::move(bucket)) {}

  boost::asio::awaitable<platform::MaybeError> SaveToBucket(const std::string& folder, std::string& name,
                                                            const Content& content, Photo& photo) const;

  Options options_;
  boost::asio::any_io_executor files_;
  std::unique_ptr<platform::s3::Client> bucket_;
};

}  // namespace pkg::photostore
