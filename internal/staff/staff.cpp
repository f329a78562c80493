#include "internal/staff/staff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "internal/staff/pem.h"
#include "internal/staff/statements.h"
#include "pkg/database/database.h"
#include "pkg/jwt/jwt.h"
#include "platform/error/path_error.h"
#include "platform/log/log.h"
#include "platform/offload/cached_file.h"
#include "platform/offload/offload.h"

namespace internal::staff {

namespace {

constexpr std::string_view kInternal = "INTERNAL_SERVER_ERROR";
constexpr std::string_view kKeyLabel = "RSA PRIVATE KEY";
// A key file is a few kilobytes; refuse to load anything absurd into memory.
constexpr size_t kMaxKeyFile = 16 << 20;

using platform::PathError;

platform::MaybeError ReadWholeFile(const std::string& path, std::string& out) {
  // O_NONBLOCK: a FIFO named as the key file must not hold a pool thread (for a regular file it
  // changes nothing).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return platform::InternalError(PathError("open", path, errno));
  char buf[8192];
  platform::MaybeError err;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = platform::InternalError(PathError("read", path, errno));
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxKeyFile) {
      err = platform::InternalError("read " + path + ": file larger than " + std::to_string(kMaxKeyFile) + " bytes");
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

// The key file's first PEM block's label, or none when it holds no block. The file is read at
// every login and almost always holds what it held last time: each thread keeps the label it
// found with the size and hash of the bytes it came from, never the key itself.
std::optional<std::string> KeyLabel(std::string_view data) {
  struct Last {
    bool set = false;
    size_t size = 0, hash = 0;
    std::optional<std::string> label;
  };
  thread_local Last last;
  const size_t hash = std::hash<std::string_view>{}(data);
  if (last.set && last.size == data.size() && last.hash == hash) return last.label;
  std::optional<PemBlock> block = FirstPemBlock(data);
  last = Last{true, data.size(), hash, block ? std::optional<std::string>(std::move(block->type)) : std::nullopt};
  return last.label;
}

}  // namespace

boost::asio::awaitable<platform::Result<Staff>> Service::LoginAttendance(const std::string& email,
                                                                         const std::string& id_google_sign_in,
                                                                         platform::log::RequestId request) const {
  using Result = platform::Result<Staff>;
  namespace log = platform::log;
  auto record = std::make_unique<Staff>();

  // The key file must hold an RSA private key block; its content plays no part in the token.
  std::string key_data;
  std::string key_file = deps_.settings.PrivateKeyFile();
  platform::MaybeError read_err;
  // Read here when nothing of it needs the disk (the usual case: it is read at every login), else on
  // the file pool, which also reports any failure.
  if (!platform::offload::ReadCachedFile(key_file, kMaxKeyFile, key_data)) {
    auto read = [&key_file, &key_data] { return ReadWholeFile(key_file, key_data); };
    read_err = co_await platform::offload::Run(deps_.files, read);
  }
  if (read_err) {
    log::Print(log::Level::kError, "read key file: " + read_err->message, request);
    co_return Result::Fail(std::string(kInternal));
  }
  std::optional<std::string> label = KeyLabel(key_data);
  if (!label) {
    log::Print(log::Level::kError, "bad key data: not PEM-encoded", request);
    co_return Result::Fail(std::string(kInternal));
  }
  if (*label != kKeyLabel) {
    log::Print(log::Level::kError, "unknown key type " + log::Quote(*label) + ", want " + log::Quote(kKeyLabel),
               request);
    co_return Result::Fail(std::string(kInternal));
  }

  pkg::jwt::GeneratedToken generated =
      pkg::jwt::GenerateToken(email, id_google_sign_in, deps_.settings.TokenKey(), request);
  if (generated.error) co_return Result::Fail(std::move(*generated.error));

  platform::sql::AsyncDB& db = deps_.db;
  using platform::sql::Params;
  pkg::database::LogSQL(kLoginTokenUpdate, {}, request);
  platform::MaybeError update_err =
      co_await db.Exec(kLoginTokenUpdate, Params(std::move(generated.token), email, id_google_sign_in));
  if (update_err) co_return Result{std::move(record), platform::Error{"UPDATE_TOKEN_FAILED"}};

  Staff& s = *record;
  platform::MaybeError err = co_await pkg::database::QueryRowOrLog(
      db, kLoginStaffSelect, Params(id_google_sign_in, email), "Error m_staff select: ", request, s.staff_id, s.nip,
      s.name, s.email, s.phone_number, s.company_id, s.company_name, s.is_active, s.is_login, s.token,
      s.id_google_sign_in, s.created_at, s.last_updated_at);
  if (err) co_return Result::Fail(std::move(*err));
  co_return Result::Ok(std::move(record));
}

boost::asio::awaitable<LoginAccount> Service::FindLoginAccount(const std::string& email,
                                                               platform::log::RequestId request) const {
  // The column pads with spaces, so trailing ones change no comparison; a text longer than a
  // stored e-mail can be (255 characters of up to 4 bytes, and the collation maps each character
  // to one weight) matches none, and needs no statement.
  constexpr size_t kMaxStoredEmailBytes = 255 * 4;
  std::string_view text = email;
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  LoginAccount account;
  account.folded = std::string(text);
  if (text.size() > kMaxStoredEmailBytes) co_return account;
  std::optional<std::string> staff_id;
  std::string weights;
  if (co_await pkg::database::QueryRowOrLog(deps_.db, kLoginAccountSelect,
                                            platform::sql::Params(account.folded, account.folded),
                                            "Error m_staff select: ", request, staff_id, weights)) {
    co_return account;
  }
  account.staff_id = std::move(staff_id);
  account.folded = std::move(weights);
  co_return account;
}

}  // namespace internal::staff
