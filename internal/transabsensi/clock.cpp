#include "internal/transabsensi/clock.h"

#include "internal/transabsensi/idempotency.h"
#include "internal/transabsensi/selfie.h"
#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/token.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"
#include "pkg/photostore/layout.h"
#include "platform/log/log.h"

namespace internal::transabsensi {

namespace detail {

namespace {

struct KindValues {
  const char* type_id;
  const char* prefix;
  const char* message;
  const char* operation;  // as an idempotency key records it
};

const KindValues& Values(ClockKind kind) {
  static const KindValues kIn{"1", "clockin_", "Proses Absensi Masuk Berhasil", "clockin"};
  static const KindValues kOut{"2", "clockout_", "Proses Absensi Pulang Berhasil", "clockout"};
  return kind == ClockKind::In ? kIn : kOut;
}

using Result = platform::Result<TransAbsensiResponse>;

// The first answer to a key again, for the staff member and operation it was given to.
Result Replay(const StoredKey& stored, std::string_view staff_id, const KindValues& values) {
  if (stored.staff_id != staff_id || stored.operation != values.operation) {
    return Result::Fail("Idempotency-Key already used for another staff member or operation; send a new key");
  }
  auto record = std::make_unique<TransAbsensiResponse>();
  record->status = stored.status;
  record->message = stored.message;
  return Result::Ok(std::move(record));
}

// A photo that no row names would only take space.
boost::asio::awaitable<void> DiscardPhoto(const Dependencies& deps, pkg::photostore::Photo& photo,
                                          const platform::log::RequestId& request) {
  namespace log = platform::log;
  if (!photo.stored()) co_return;
  platform::MaybeError remove_err = co_await deps.photos.Discard(photo);
  if (remove_err) {
    log::Print(log::Level::kError, "photo without row left behind: " + remove_err->message, request);
  } else {
    log::Print(log::Level::kInfo, "photo without row removed: " + photo.where(), request);
  }
}

}  // namespace

boost::asio::awaitable<platform::Result<TransAbsensiResponse>> ClockAbsensi(const Dependencies& deps, ClockKind kind,
                                                                            const ClockRequest& request) {
  namespace log = platform::log;
  const KindValues& values = Values(kind);
  platform::sql::AsyncDB& db = deps.db;
  using platform::sql::Params;

  // With the key table, a request with a key runs once: a repeated key answers what the first
  // request was answered before anything is stored.
  const bool keyed = deps.idempotency_keys && request.idempotency_key.has_value();
  const std::string key = keyed ? std::string(*request.idempotency_key) : std::string();
  if (keyed) {
    if (platform::MaybeError err = CheckIdempotencyKey(key)) co_return Result::Fail(std::move(*err));
  }

  std::string nip;
  TokenCheck checked = co_await CheckStoredToken(deps, kClockTokenCheck, request.token, request.staff_id,
                                                 request.company_id, request.request, nip);
  if (checked.error) co_return Result::Fail(std::move(*checked.error));
  if (checked.empty) co_return Result::None();

  if (keyed) {
    StoredKey stored;
    auto [found, err] = co_await LookUpKey(db, key, stored);
    if (err) co_return Result::Fail(std::move(*err));
    if (found) co_return Replay(stored, request.staff_id, values);
  }

  auto record = std::make_unique<TransAbsensiResponse>();

  std::string clock;
  std::string file_name;
  std::string photo_path;
  pkg::photostore::Photo photo;  // a file stays open until the answer is made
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
    const std::string folder = std::string(pkg::photostore::kSelfiePrefix) + texts.month + "/";
    const std::string document = deps.settings.DocumentFolder();
    log::Print(log::Level::kInfo, "documentPath: " + deps.photos.Where(document, folder), request.request);

    // The photo before its row: a failed store answers the failure and inserts nothing. (A
    // named Content: GCC 12 destroys temporaries that own memory twice inside co_await.)
    const pkg::photostore::Content decoded = [base64_text](std::string& bytes) {
      return DecodeSelfie(*base64_text, bytes);
    };
    platform::MaybeError stored = co_await deps.photos.Save(document, folder, file_name, decoded, photo);
    if (stored) {
      log::Print(stored->internal ? log::Level::kError : log::Level::kWarn, "here " + stored->message, request.request);
      co_return Result::Fail(std::move(*stored));
    }
    photo_path = folder + file_name;
  }

  platform::MaybeError err;
  bool lost_race = false;  // a request with the same key committed first
  if (!keyed) {
    err = co_await db.Exec(
        kAttendanceInsert,
        Params(std::string(values.type_id), std::string(request.staff_id), std::string(request.company_id),
               std::move(clock), std::string(request.current_latitude), std::string(request.current_longitude),
               std::string(request.current_distance), std::move(file_name), std::move(photo_path), std::string("Y")));
  } else {
    // The key first: a concurrent request with it waits on the key's lock and then finds it. The
    // key in the row's transaction also makes running it again safe when a lost connection hides
    // whether COMMIT went through: a committed run left the key, and the claim finds it.
    auto body = [&](platform::sql::Tx& tx) -> boost::asio::awaitable<platform::MaybeError> {
      lost_race = false;
      auto claimed =
          co_await tx.Exec(kKeyClaim, Params(key, std::string(request.staff_id), std::string(values.operation),
                                             std::string("OK"), std::string(values.message)));
      if (claimed.second) co_return std::move(claimed.second);
      if (claimed.first.rows_affected == 0) {
        lost_race = true;
        co_return std::nullopt;
      }
      auto inserted = co_await tx.Exec(
          kAttendanceInsert,
          Params(std::string(values.type_id), std::string(request.staff_id), std::string(request.company_id), clock,
                 std::string(request.current_latitude), std::string(request.current_longitude),
                 std::string(request.current_distance), file_name, photo_path, std::string("Y")));
      co_return std::move(inserted.second);
    };
    err = co_await db.Transact(body, true);
  }
  if (err || lost_race) {
    // With a key the race may have been lost to this request's own earlier run, whose COMMIT went
    // through while a broken connection hid it (the transaction was run again), or the failure
    // may hide such a COMMIT: then a row names the photo, and it stays. When the rows cannot be
    // read it stays too: a photo without a row costs space, a row without its photo a selfie.
    bool keep = false;
    if (keyed && photo.stored()) {
      int64_t named = 0;
      platform::sql::Row row = co_await db.QueryRow(
          kPhotoNamed, Params(std::string(request.staff_id), std::string(request.company_id), file_name));
      platform::MaybeError look_err = row.Scan(named);
      keep = look_err || named > 0;
      if (look_err) {
        log::Print(log::Level::kWarn, "photo kept, its row cannot be looked for: " + look_err->message,
                   request.request);
      }
    }
    if (!keep) co_await DiscardPhoto(deps, photo, request.request);
  }
  if (err) co_return Result::Fail(std::move(*err));
  if (lost_race) {
    StoredKey stored;
    auto [found, look_err] = co_await LookUpKey(db, key, stored);
    if (look_err) co_return Result::Fail(std::move(*look_err));
    if (!found) co_return Result::Fail("Idempotency-Key: the first request's answer has expired; send a new key");
    co_return Replay(stored, request.staff_id, values);
  }
  if (photo.size() > 0) CountPhotoStored(photo.size());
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
