/*
 * Copies photos from local folders into a bucket without replacing what is there. The settings
 * give pairs of folder and key prefix; Upload turns these into a job list, lists the bucket below
 * the prefixes, and then lets several coroutines work through the jobs. The listing has to be
 * complete before the first job, because each file is compared with it to tell a new photo from
 * one already stored or in conflict. Everything runs on the calling thread, so the coroutines
 * share the job index, the listing and the totals without locks.
 */
#include "pkg/photostore/upload.h"

#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "pkg/config/config.h"
#include "pkg/photostore/layout.h"
#include "pkg/photostore/store_metrics.h"
#include "platform/http/mime.h"

namespace pkg::photostore {

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace s3 = platform::s3;
using Clock = std::chrono::steady_clock;

// One PUT holds its file whole; photos are far smaller.
constexpr uint64_t kMaxFile = 256u << 20;

struct Job {
  fs::path file;
  std::string key;
};

struct Existing {
  uint64_t size = 0;
  std::string etag;
};

// Builds the ETag as the listing is expected to show it: the MD5 in lowercase hex, inside double
// quotes. Each byte gives two digits, high half first, so 0x3f becomes "3f".
std::string Md5Etag(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out + "\"";
}

bool ReadWhole(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The photos below one source, as the route would name them: value + subfolder + "/" + name.
void Collect(const UploadSource& source, std::vector<Job>& jobs, UploadTotals& totals) {
  // The value is split at its last slash. "/data/ijin" searches "/data/" for names starting with
  // "ijin", so "ijin202312" gives sub-folder "202312" and keys like "ijin/202312/a.jpg".
  // "/data/ijin/" leaves an empty stem, and every sub-folder matches under its full name.
  const size_t slash = source.value.rfind('/');
  const fs::path parent = slash == std::string::npos ? fs::path(".") : fs::path(source.value.substr(0, slash + 1));
  const std::string stem = slash == std::string::npos ? source.value : source.value.substr(slash + 1);
  std::error_code ec;
  for (const fs::directory_entry& sub : fs::directory_iterator(parent, ec)) {
    const std::string name = sub.path().filename().string();
    // A name equal to the stem leaves no sub-folder to put in the key.
    if (!name.starts_with(stem) || name.size() == stem.size()) continue;
    const std::string subfolder = name.substr(stem.size());
    std::error_code sec;
    // symlink_status looks at the link itself; status would follow it and report the target.
    const fs::file_status st = sub.symlink_status(sec);
    if (fs::is_symlink(st)) {
      ++totals.ignored;
      continue;
    }
    if (!fs::is_directory(st)) {
      // With a stem, a matching file is merely a neighbour in the parent folder and is not
      // counted.
      if (stem.empty()) ++totals.ignored;  // a file beside the sub-folders
      continue;
    }
    for (const fs::directory_entry& f : fs::directory_iterator(sub.path(), sec)) {
      std::error_code fec;
      const std::string file = f.path().filename().string();
      if (!fs::is_regular_file(f.symlink_status(fec)) || !PlainName(subfolder) || !PlainName(file)) {
        ++totals.ignored;
        continue;
      }
      jobs.push_back(Job{f.path(), source.prefix + subfolder + "/" + file});
    }
  }
}

// ListPrefix fills existing_, which Work then consults through One. The bucket client and the
// output stream are borrowed and must outlive the object.
class Uploader {
 public:
  Uploader(s3::Client& bucket, std::FILE* out) : bucket_(bucket), out_(out) {}

  asio::awaitable<void> ListPrefix(std::string prefix) {
    std::string next;
    // An empty token asks for the first page, and each page brings the token for the next, empty
    // after the last.
    do {
      const auto start = Clock::now();
      s3::ListResult page = co_await bucket_.List(prefix, next);
      detail::Count("list", detail::OutcomeOf(page.error), start);
      if (page.error) {
        Say("cannot list " + prefix + ": " + page.error->message);
        // A partial listing could make a stored photo look new, so Upload checks this flag before
        // it starts any work.
        list_failed_ = true;
        co_return;
      }
      for (s3::ListEntry& e : page.objects) existing_[e.key] = Existing{e.size, std::move(e.etag)};
      next = std::move(page.next);
    } while (!next.empty());
  }

  asio::awaitable<void> Work(std::vector<Job>& jobs, UploadTotals& totals) {
    while (next_job_ < jobs.size()) {
      // Nothing suspends between the bound check and this increment, so no two workers get the
      // same job. The reference is held across awaits, so jobs must not grow meanwhile.
      const Job& job = jobs[next_job_++];
      std::string bytes;
      std::error_code ec;
      const uintmax_t size = fs::file_size(job.file, ec);
      // The size is tested before reading, so an oversized file is never loaded; exactly 256 MiB
      // still passes. ec comes first because file_size returns the largest uintmax_t on failure,
      // which would otherwise read as too big.
      if (ec || size > kMaxFile || !ReadWhole(job.file, bytes)) {
        ++totals.failed;
        Say(job.file.string() + ": " + (ec ? ec.message() : size > kMaxFile ? "over 256 MiB" : "cannot be read"));
      } else {
        co_await One(job, bytes, totals);
      }
      if (++done_ % 200 == 0) Progress(jobs.size(), totals);
    }
  }

  void Progress(size_t files, const UploadTotals& t) {
    Say(std::to_string(done_) + "/" + std::to_string(files) + " photos: " + std::to_string(t.uploaded) + " uploaded, " +
        std::to_string(t.present) + " already there, " + std::to_string(t.conflicts) + " conflicts, " +
        std::to_string(t.failed) + " failed");
  }

  void Say(const std::string& line) {
    std::fprintf(out_, "upload-photos: %s\n", line.c_str());
    std::fflush(out_);
  }

  bool list_failed() const { return list_failed_; }

 private:
  asio::awaitable<void> One(const Job& job, const std::string& bytes, UploadTotals& totals) {
    const std::string etag = Md5Etag(bytes);
    if (auto it = existing_.find(job.key); it != existing_.end()) {
      // An object stored by multipart upload usually has an ETag that is not its MD5, so it counts
      // as a conflict even when the bytes agree.
      if (it->second.size == bytes.size() && it->second.etag == etag) {
        ++totals.present;
      } else {
        ++totals.conflicts;
        Say(job.key + ": in the bucket with other content; kept, " + job.file.string() + " not uploaded");
      }
      co_return;
    }
    s3::PutOptions put;
    put.if_none_match_star = true;  // stored by a replica since the listing: never replaced
    put.content_type = platform::http::TypeByExtension(platform::http::Extension(job.key));
    if (put.content_type.empty()) put.content_type = "application/octet-stream";
    const auto start = Clock::now();
    s3::PutResult r = co_await bucket_.Put(job.key, bytes, put);
    detail::Count("put", detail::OutcomeOf(r.error, true), start);
    if (!r.error) {
      ++totals.uploaded;
      totals.bytes += bytes.size();
    } else if (r.error->status == 412) {
      // The contents are not compared here. A later run finds the object in its listing and counts
      // it as present if it matches.
      ++totals.conflicts;
      Say(job.key + ": stored in the bucket meanwhile; kept, " + job.file.string() + " not uploaded");
    } else {
      ++totals.failed;
      Say(job.file.string() + ": " + r.error->message);
    }
  }

  s3::Client& bucket_;
  std::FILE* out_;
  std::map<std::string, Existing> existing_;
  size_t next_job_ = 0;  // the loop's one thread takes jobs
  size_t done_ = 0;
  bool list_failed_ = false;
};

}  // namespace

std::vector<UploadSource> UploadSources() {
  std::vector<UploadSource> out;
  std::set<std::pair<std::string, std::string>> seen;  // the folder as the system resolves it, and the prefix
  auto add = [&](std::string setting, std::string value, std::string_view prefix) {
    if (value.empty()) return;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::path(value), ec);
    // The final slash is kept in the identity because "/data/ijin/" and "/data/ijin" can resolve
    // to one path yet select different folders. If resolving fails, the raw value serves instead.
    std::string id = (ec ? value : resolved.string()) + (value.ends_with('/') ? "/" : "");
    // The prefix is part of the identity, so one folder set under two prefixes is uploaded under
    // both.
    if (!seen.emplace(std::move(id), std::string(prefix)).second) return;
    out.push_back(UploadSource{std::move(setting), std::move(value), std::string(prefix)});
  };
  for (const PhotoType& t : kPhotoTypes) add(std::string(t.folder_key), pkg::config::Get(t.folder_key), t.prefix);
  if (std::string doc = pkg::config::Get("document"); !doc.empty()) {
    add("document", doc + std::string(kSelfiePrefix), kSelfiePrefix);
  }
  return out;
}

UploadTotals Upload(s3::Client& bucket, const std::vector<UploadSource>& sources, std::FILE* out, unsigned parallel) {
  UploadTotals totals;
  std::vector<Job> jobs;
  for (const UploadSource& s : sources) Collect(s, jobs, totals);
  totals.files = jobs.size();
  Uploader up(bucket, out);
  asio::io_context io(1);
  // Sources may share a prefix, as the clock-in and clock-out folders can; the set has it listed
  // once.
  std::set<std::string> prefixes;
  for (const UploadSource& s : sources) prefixes.insert(s.prefix);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (const std::string& p : prefixes) co_await up.ListPrefix(p);
      },
      asio::detached);
  io.run();
  if (up.list_failed()) {
    // Nothing was uploaded, so all the files found count as failed.
    totals.failed = totals.files;
    return totals;
  }
  // The first run left the context stopped when it ran out of work. Without the restart the second
  // run would return at once and no worker would start.
  io.restart();
  // Zero still gives one worker. Each holds one file in memory at a time, so eight workers need up
  // to 2 GiB if all files are at the limit.
  for (unsigned i = 0; i < std::max(1u, parallel); ++i) asio::co_spawn(io, up.Work(jobs, totals), asio::detached);
  io.run();
  return totals;
}

}  // namespace pkg::photostore
