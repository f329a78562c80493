#include "internal/transabsensi/clock.h"

// GCC 12 pairs the coroutine frame's inlined aligned_alloc with the frame's own operator delete
// and warns; asio allocates and frees the frame through matching calls.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>

#include <cerrno>

#include "internal/transabsensi/selfie.h"
#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/token.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"
#include "platform/log/log.h"
#include "platform/offload/offload.h"

namespace internal::transabsensi {

namespace detail {

namespace {

struct KindValues {
  const char* type_id;
  const char* prefix;
  const char* message;
};

const KindValues& Values(ClockKind kind) {
  static const KindValues kIn{"1", "clockin_", "Proses Absensi Masuk Berhasil"};
  static const KindValues kOut{"2", "clockout_", "Proses Absensi Pulang Berhasil"};
  return kind == ClockKind::In ? kIn : kOut;
}

}  // namespace

boost::asio::awaitable<platform::Result<TransAbsensiResponse>> ClockAbsensi(
    const Dependencies& deps, ClockKind kind, const std::string& staff_id, const std::string& company_id,
    const std::string& current_latitude, const std::string& current_longitude, const std::string& current_distance,
    const std::string& selfie, const std::string& token, const std::string& is_selfie) {
  using Result = platform::Result<TransAbsensiResponse>;
  namespace log = platform::log;
  const KindValues& values = Values(kind);
  platform::sql::AsyncDB& db = deps.db;
  using platform::sql::Params;

  platform::sql::Row token_row = co_await db.QueryRow(kClockTokenCheck, Params(token, staff_id, company_id));
  pkg::database::LogSQL(kClockTokenCheck);  // once it has run
  std::string stored_token;
  std::string nip;
  if (platform::MaybeError err = token_row.Scan(stored_token, nip)) {
    log::Print("Error m_staff select token: " + err->message);
    log::Print("Executing query: " + std::string(kClockTokenCheck) + "\n");
    co_return Result::Fail(std::move(*err));
  }
  if (stored_token.empty()) {
    log::Print("Error Token Kosong, Silahkan Login Dulu: <nil>");
    log::Print("Executing query: " + std::string(kClockTokenCheck) + "\n");
    co_return Result::None();
  }
  if (platform::MaybeError err = VerifyToken(token)) co_return Result::Fail(std::move(*err));

  auto record = std::make_unique<TransAbsensiResponse>();

  std::string clock;
  std::string file_name;
  std::string photo_path;
  PhotoFile photo;  // stays open until the answer is made
  size_t photo_bytes = 0;
  if (is_selfie != "TRUE") {
    clock = FormatClock(deps.now()).clock;
  } else {
    std::optional<std::string_view> base64_text = SelfieBase64(selfie);
    if (!base64_text) {
      log::Print("Eror Tidak Sesuai Format <nil>");
      co_return Result::Ok(std::move(record));
    }
    ClockTexts texts = FormatClock(deps.now());
    clock = std::move(texts.clock);
    file_name = values.prefix + nip + "_" + texts.timestamp + ".jpg";
    std::string folder = deps.settings.DocumentFolder() + "selfie_attachment/" + texts.month + "/";
    log::Print("documentPath: " + folder);

    // The folder, the decoding and the photo's bytes on the disk: blocking work, on the file pool.
    platform::MaybeError stored = co_await platform::offload::Run(deps.files, [&]() -> platform::MaybeError {
      struct stat st {};
      if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT) {
        if (platform::MaybeError err = MkdirAll(folder)) return err;
      }
      std::string bytes;
      if (platform::MaybeError err = DecodeSelfie(*base64_text, bytes)) return err;
      if (platform::MaybeError err = photo.Create(folder, file_name)) return err;
      photo_bytes = bytes.size();
      // A photo that did not reach the disk whole is no photo: answer the failure, insert nothing.
      return photo.WriteAndSync(bytes);
    });
    if (stored) {
      log::Print("here " + stored->message);
      co_return Result::Fail(std::move(*stored));
    }
    photo_path = "selfie_attachment/" + texts.month + "/" + file_name;
  }

  platform::MaybeError err = co_await db.Exec(
      kAttendanceInsert, Params(std::string(values.type_id), staff_id, company_id, std::move(clock), current_latitude,
                                current_longitude, current_distance, std::move(file_name), std::move(photo_path),
                                std::string("Y")));
  if (err) {
    // No row names the photo: it would only take space.
    if (photo.IsOpen()) {
      auto remove = [&photo] { return photo.Remove(); };
      platform::MaybeError remove_err = co_await platform::offload::Run(deps.files, remove);
      if (remove_err) {
        log::Print("photo without row left behind: " + remove_err->message);
      } else {
        log::Print("photo without row removed: " + photo.Path());
      }
    }
    co_return Result::Fail(std::move(*err));
  }
  if (photo_bytes > 0) CountPhotoStored(photo_bytes);
  record->status = "OK";
  record->message = values.message;
  co_return Result::Ok(std::move(record));
}

}  // namespace detail

boost::asio::awaitable<platform::Result<TransAbsensiResponse>> Service::ClockInAbsensi(
    const std::string& staff_id, const std::string& company_id, const std::string& current_latitude,
    const std::string& current_longitude, const std::string& current_distance, const std::string& selfie,
    const std::string& token, const std::string& is_selfie) const {
  return detail::ClockAbsensi(deps_, detail::ClockKind::In, staff_id, company_id, current_latitude,
                              current_longitude, current_distance, selfie, token, is_selfie);
}

boost::asio::awaitable<platform::Result<TransAbsensiResponse>> Service::ClockOutAbsensi(
    const std::string& staff_id, const std::string& company_id, const std::string& current_latitude,
    const std::string& current_longitude, const std::string& current_distance, const std::string& selfie,
    const std::string& token, const std::string& is_selfie) const {
  return detail::ClockAbsensi(deps_, detail::ClockKind::Out, staff_id, company_id, current_latitude,
                              current_longitude, current_distance, selfie, token, is_selfie);
}

}  // namespace internal::transabsensi
