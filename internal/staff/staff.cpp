#include "internal/staff/staff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/staff/pem.h"
#include "internal/staff/statements.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/jwt/jwt.h"
#include "platform/error/path_error.h"
#include "platform/log/log.h"

namespace internal::staff {

namespace {

constexpr std::string_view kInternal = "INTERNAL_SERVER_ERROR";
constexpr std::string_view kKeyLabel = "RSA PRIVATE KEY";
// A key file is a few kilobytes; refuse to load anything absurd into memory.
constexpr size_t kMaxKeyFile = 16 << 20;

using platform::PathError;

platform::MaybeError ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Error{PathError("open", path, errno)};
  char buf[8192];
  platform::MaybeError err;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = platform::Error{PathError("read", path, errno)};
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxKeyFile) {
      err = platform::Error{"read " + path + ": file larger than " + std::to_string(kMaxKeyFile) + " bytes"};
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

}  // namespace

platform::Result<graph::model::Staff> Staff::LoginAttendance(const std::string& email,
                                                              const std::string& idGoogleSignIn) const {
  using Result = platform::Result<graph::model::Staff>;
  namespace log = platform::log;
  auto record = std::make_unique<graph::model::Staff>();

  // The key file must hold an RSA private key block; its content plays no part in the token.
  std::string keyData;
  if (platform::MaybeError err = ReadWholeFile(pkg::config::Get("privatekey"), keyData)) {
    log::Print("read key file: " + err->message);
    return Result::Fail(std::string(kInternal));
  }
  std::optional<PemBlock> block = FirstPemBlock(keyData);
  if (!block) {
    log::Print("bad key data: not PEM-encoded");
    return Result::Fail(std::string(kInternal));
  }
  if (block->type != kKeyLabel) {
    log::Print("unknown key type " + log::Quote(block->type) + ", want " + log::Quote(kKeyLabel));
    return Result::Fail(std::string(kInternal));
  }

  pkg::jwt::GeneratedToken generated = pkg::jwt::GenerateToken(email, idGoogleSignIn);
  if (generated.error) return Result::Fail(std::move(*generated.error));

  platform::sql::DB& db = *pkg::database::Handle;
  pkg::database::LogSQL(kLoginTokenUpdate);
  if (db.Exec(kLoginTokenUpdate, {std::move(generated.token), email, idGoogleSignIn})) {
    return Result{std::move(record), platform::Error{"UPDATE_TOKEN_FAILED"}};
  }

  platform::sql::Row row = db.QueryRow(kLoginStaffSelect, {idGoogleSignIn, email});
  pkg::database::LogSQL(kLoginStaffSelect);
  graph::model::Staff& s = *record;
  if (platform::MaybeError err = row.Scan(s.StaffID, s.Nip, s.Name, s.Email, s.PhoneNumber, s.CompanyID,
                                          s.CompanyName, s.IsActive, s.IsLogin, s.Token, s.IDGoogleSignIn,
                                          s.CreatedAt, s.LastUpdatedAt)) {
    log::Print("Error m_staff select: " + err->message);
    log::Print("Executing query: " + std::string(kLoginStaffSelect) + "\n");
    return Result::Fail(std::move(*err));
  }
  return Result::Ok(std::move(record));
}

}  // namespace internal::staff
