/*
 * Checks a client's key byte by byte, and reads and purges the table that keeps each key with its
 * first answer. The database coroutines return a value paired with an error, and the two must be
 * read together. A lookup that finds nothing is no error, while a purge that fails still reports
 * what it had removed.
 */
#include "internal/transabsensi/idempotency.h"

#include "internal/transabsensi/statements.h"

namespace internal::transabsensi {

platform::MaybeError CheckIdempotencyKey(std::string_view key) {
  if (key.empty() || key.size() > 255) {
    return platform::Error{"Idempotency-Key must be 1 to 255 characters long, got " + std::to_string(key.size())};
  }
  // Positions count from 0: "k1, k2" passes the comma, then is refused at the space, character 3.
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x21 || c > 0x7e) {
      return platform::Error{
          "Idempotency-Key may hold only visible ASCII characters (no spaces, one header); "
          "character " +
          std::to_string(i) + " is not one"};
    }
  }
  return std::nullopt;
}

boost::asio::awaitable<std::pair<bool, platform::MaybeError>> LookUpKey(platform::sql::AsyncDB& db,
                                                                        std::string_view key, StoredKey& stored) {
  platform::sql::Row row = co_await db.QueryRow(kKeyLookUp, platform::sql::Params(std::string(key)));
  platform::MaybeError err = row.Scan(stored.staff_id, stored.operation, stored.status, stored.message);
  // A missing row is told from a real failure by its message text alone, so this literal must
  // match the SQL layer's wording exactly.
  if (err && err->message == "sql: no rows in result set") co_return std::pair{false, platform::MaybeError{}};
  co_return std::pair{!err, std::move(err)};
}

boost::asio::awaitable<std::pair<bool, platform::MaybeError>> HasKeyTable(platform::sql::AsyncDB& db) {
  int64_t count = 0;
  platform::sql::Row row = co_await db.QueryRow(kKeyTableExists);
  platform::MaybeError err = row.Scan(count);
  co_return std::pair{count > 0, std::move(err)};
}

boost::asio::awaitable<std::pair<uint64_t, platform::MaybeError>> PurgeExpiredKeys(platform::sql::AsyncDB& db,
                                                                                   size_t batch, size_t batches) {
  uint64_t removed = 0;
  for (size_t i = 0; i < batches; ++i) {
    auto [result, err] = co_await db.ExecWithResult(kKeyPurge, platform::sql::Params(static_cast<int64_t>(batch)));
    if (err) co_return std::pair{removed, std::move(err)};
    removed += result.rows_affected;
    // A short batch means no expired key was left: with batch 100 and 250 expired keys, the
    // statements remove 100, 100 and 50, then the loop ends.
    if (result.rows_affected < batch) break;
  }
  co_return std::pair{removed, platform::MaybeError{}};
}

}  // namespace internal::transabsensi
