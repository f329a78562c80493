#include "internal/transabsensi/clock.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/transabsensi/selfie.h"
#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/token.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "platform/log/log.h"

namespace internal::transabsensi {

namespace detail {

namespace {

struct KindValues {
  const char* typeId;
  const char* prefix;
  const char* message;
};

const KindValues& Values(ClockKind kind) {
  static const KindValues kIn{"1", "clockin_", "Proses Absensi Masuk Berhasil"};
  static const KindValues kOut{"2", "clockout_", "Proses Absensi Pulang Berhasil"};
  return kind == ClockKind::In ? kIn : kOut;
}

std::time_t Now() { return std::time(nullptr); }

}  // namespace

platform::Result<graph::model::TransAbsensiResponse> ClockAbsensi(
    ClockKind kind, const std::string& staffId, const std::string& companyId, const std::string& currentLatitude,
    const std::string& currentLongitude, const std::string& currentDistance, const std::string& selfie,
    const std::string& token, const std::string& isSelfie, WallClock now) {
  using Result = platform::Result<graph::model::TransAbsensiResponse>;
  namespace log = platform::log;
  const KindValues& values = Values(kind);
  platform::sql::DB& db = *pkg::database::Handle;

  platform::sql::Row tokenRow = db.QueryRow(kClockTokenCheck, {token, staffId, companyId});
  pkg::database::LogSQL(kClockTokenCheck);  // once it has run
  std::string storedToken;
  std::string nip;
  if (platform::MaybeError err = tokenRow.Scan(storedToken, nip)) {
    log::Print("Error m_staff select token: " + err->message);
    log::Print("Executing query: " + std::string(kClockTokenCheck) + "\n");
    return Result::Fail(std::move(*err));
  }
  if (storedToken.empty()) {
    log::Print("Error Token Kosong, Silahkan Login Dulu: <nil>");
    log::Print("Executing query: " + std::string(kClockTokenCheck) + "\n");
    return Result::None();
  }
  if (platform::MaybeError err = VerifyToken(token)) return Result::Fail(std::move(*err));

  auto record = std::make_unique<graph::model::TransAbsensiResponse>();
  record->Status.emplace();
  record->Message.emplace();

  std::string clock;
  std::string fileName;
  std::string photoPath;
  PhotoFile photo;  // stays open until the answer is made
  size_t photoBytes = 0;
  if (isSelfie != "TRUE") {
    clock = FormatClock(now()).clock;
  } else {
    std::optional<std::string_view> base64Text = SelfieBase64(selfie);
    if (!base64Text) {
      log::Print("Eror Tidak Sesuai Format <nil>");
      return Result::Ok(std::move(record));
    }
    ClockTexts texts = FormatClock(now());
    clock = std::move(texts.clock);
    fileName = values.prefix + nip + "_" + texts.timestamp + ".jpg";
    std::string folder = pkg::config::Get("document") + "selfie_attachment/" + texts.month + "/";
    log::Print("documentPath: " + folder);

    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT) {
      if (platform::MaybeError err = MkdirAll(folder)) {
        log::Print("here " + err->message);
        return Result::Fail(std::move(*err));
      }
    }
    std::string bytes;
    if (platform::MaybeError err = DecodeSelfie(*base64Text, bytes)) {
      log::Print("here " + err->message);
      return Result::Fail(std::move(*err));
    }
    if (platform::MaybeError err = photo.Create(folder, fileName)) {
      log::Print("here " + err->message);
      return Result::Fail(std::move(*err));
    }
    // A photo that did not reach the disk whole is no photo: answer the failure, insert nothing.
    if (platform::MaybeError err = photo.WriteAndSync(bytes)) {
      log::Print("here " + err->message);
      return Result::Fail(std::move(*err));
    }
    photoPath = "selfie_attachment/" + texts.month + "/" + fileName;
    photoBytes = bytes.size();
  }

  if (platform::MaybeError err =
          db.Exec(kAttendanceInsert, {std::string(values.typeId), staffId, companyId, std::move(clock),
                                      currentLatitude, currentLongitude, currentDistance, std::move(fileName),
                                      std::move(photoPath), std::string("Y")})) {
    // No row names the photo: it would only take space.
    if (photo.IsOpen()) {
      if (platform::MaybeError removeErr = photo.Remove()) {
        log::Print("photo without row left behind: " + removeErr->message);
      } else {
        log::Print("photo without row removed: " + photo.Path());
      }
    }
    return Result::Fail(std::move(*err));
  }
  if (photoBytes > 0) CountPhotoStored(photoBytes);
  *record->Status = "OK";
  *record->Message = values.message;
  return Result::Ok(std::move(record));
}

}  // namespace detail

platform::Result<graph::model::TransAbsensiResponse> TransAbsensiResponse::ClockInAbsensi(
    const std::string& staffId, const std::string& companyId, const std::string& currentLatitude,
    const std::string& currentLongitude, const std::string& currentDistance, const std::string& selfie,
    const std::string& token, const std::string& isSelfie) const {
  return detail::ClockAbsensi(detail::ClockKind::In, staffId, companyId, currentLatitude, currentLongitude,
                              currentDistance, selfie, token, isSelfie, detail::Now);
}

platform::Result<graph::model::TransAbsensiResponse> TransAbsensiResponse::ClockOutAbsensi(
    const std::string& staffId, const std::string& companyId, const std::string& currentLatitude,
    const std::string& currentLongitude, const std::string& currentDistance, const std::string& selfie,
    const std::string& token, const std::string& isSelfie) const {
  return detail::ClockAbsensi(detail::ClockKind::Out, staffId, companyId, currentLatitude, currentLongitude,
                              currentDistance, selfie, token, isSelfie, detail::Now);
}

}  // namespace internal::transabsensi
