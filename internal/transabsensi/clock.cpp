#include "internal/transabsensi/clock.h"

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

boost::asio::awaitable<platform::Result<TransAbsensiResponse>> ClockAbsensi(const Dependencies& deps, ClockKind kind,
                                                                           const ClockRequest& request) {
  using Result = platform::Result<TransAbsensiResponse>;
  namespace log = platform::log;
  const KindValues& values = Values(kind);
  platform::sql::AsyncDB& db = deps.db;
  using platform::sql::Params;

  std::string nip;
  TokenCheck checked = co_await CheckStoredToken(deps, kClockTokenCheck, request.token, request.staff_id,
                                                 request.company_id, request.request, nip);
  if (checked.error) co_return Result::Fail(std::move(*checked.error));
  if (checked.empty) co_return Result::None();

  auto record = std::make_unique<TransAbsensiResponse>();

  std::string clock;
  std::string file_name;
  std::string photo_path;
  PhotoFile photo;  // stays open until the answer is made
  size_t photo_bytes = 0;
  if (request.is_selfie != "TRUE") {
    clock = FormatClock(deps.now()).clock;
  } else {
    std::optional<std::string_view> base64_text = SelfieBase64(request.selfie);
    if (!base64_text) {
      log::Print(log::Level::kWarn, "Eror Tidak Sesuai Format <nil>", request.request);
      co_return Result::Ok(std::move(record));
    }
    ClockTexts texts = FormatClock(deps.now());
    clock = std::move(texts.clock);
    file_name = values.prefix + nip + "_" + texts.timestamp + ".jpg";
    std::string folder = deps.settings.DocumentFolder() + "selfie_attachment/" + texts.month + "/";
    log::Print(log::Level::kInfo, "documentPath: " + folder, request.request);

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
      log::Print(stored->internal ? log::Level::kError : log::Level::kWarn, "here " + stored->message, request.request);
      co_return Result::Fail(std::move(*stored));
    }
    photo_path = "selfie_attachment/" + texts.month + "/" + file_name;
  }

  platform::MaybeError err = co_await db.Exec(
      kAttendanceInsert,
      Params(std::string(values.type_id), std::string(request.staff_id), std::string(request.company_id),
             std::move(clock), std::string(request.current_latitude), std::string(request.current_longitude),
             std::string(request.current_distance), std::move(file_name), std::move(photo_path), std::string("Y")));
  if (err) {
    // No row names the photo: it would only take space.
    if (photo.IsOpen()) {
      auto remove = [&photo] { return photo.Remove(); };
      platform::MaybeError remove_err = co_await platform::offload::Run(deps.files, remove);
      if (remove_err) {
        log::Print(log::Level::kError, "photo without row left behind: " + remove_err->message, request.request);
      } else {
        log::Print(log::Level::kInfo, "photo without row removed: " + photo.Path(), request.request);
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
    const ClockRequest& request) const {
  return detail::ClockAbsensi(deps_, detail::ClockKind::In, request);
}

boost::asio::awaitable<platform::Result<TransAbsensiResponse>> Service::ClockOutAbsensi(
    const ClockRequest& request) const {
  return detail::ClockAbsensi(deps_, detail::ClockKind::Out, request);
}

}  // namespace internal::transabsensi
