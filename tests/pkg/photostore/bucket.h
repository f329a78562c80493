#pragma once
// The photo store over the test run's bucket (or over a gateway of the test's own), and what a
// test reads back from the bucket directly.
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>

#include "pkg/photostore/store.h"
#include "tests/platform/s3/store.h"
#include "tests/support/files.h"
#include "tests/support/run_until_done.h"

namespace tests::photostore {

// Null without a bucket (TEST_S3_* unset): tests then skip. `endpoint` replaces the run's.
inline std::unique_ptr<pkg::photostore::Store> BucketStore(
    const std::string& endpoint = "", std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::optional<platform::s3::Options> o = tests::s3::StoreOptions();
  if (!o) return nullptr;
  if (!endpoint.empty()) o->endpoint = endpoint;
  o->timeout = timeout;
  pkg::photostore::Options options;
  options.backend = pkg::photostore::Backend::kBucket;
  options.bucket = *o;
  auto store = pkg::photostore::Store::Open(std::move(options), tests::support::TestFiles());
  return store.error ? nullptr : std::move(store.value);
}

// The object's bytes, or nullopt when it cannot be read (missing).
inline std::optional<std::string> ObjectText(const pkg::photostore::Store& store, const std::string& key) {
  boost::asio::io_context io(1);
  return tests::support::RunUntilDone(
      io, [](platform::s3::Client& c, std::string key) -> boost::asio::awaitable<std::optional<std::string>> {
        platform::s3::GetResult got = co_await c.Get(key);
        if (got.error) co_return std::nullopt;
        std::string out;
        const std::optional<platform::s3::Error> cut = co_await got.body.ReadAll(out, 64u << 20);
        if (cut) co_return std::nullopt;
        co_return out;
      }(*store.bucket(), key));
}

inline bool PutObject(const pkg::photostore::Store& store, const std::string& key, const std::string& bytes) {
  boost::asio::io_context io(1);
  return tests::support::RunUntilDone(
      io,
      [](platform::s3::Client& c, const std::string& key, const std::string& bytes) -> boost::asio::awaitable<bool> {
        platform::s3::PutResult r = co_await c.Put(key, bytes);
        co_return !r.error;
      }(*store.bucket(), key, bytes));
}

}  // namespace tests::photostore
