#pragma once
// Exactly-once clock-in and clock-out: a client's idempotency key is stored with its answer in
// t_idempotency_key, in the transaction of the attendance row, so that the key is there exactly
// when the row is, on every replica. A repeated key of the same staff member and operation gets
// the first answer again, for a day.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error/error.h"
#include "platform/sql/async.h"

namespace internal::transabsensi {

// A key is 1 to 255 visible ASCII characters (no space): the error to answer otherwise.
platform::MaybeError CheckIdempotencyKey(std::string_view key);

// What a stored key says.
struct StoredKey {
  std::string staff_id, operation, status, message;
};

// The live entry of `key`, if any (found: true).
boost::asio::awaitable<std::pair<bool, platform::MaybeError>> LookUpKey(platform::sql::AsyncDB& db,
                                                                        std::string_view key, StoredKey& stored);

// Whether t_idempotency_key exists in the connected database.
boost::asio::awaitable<std::pair<bool, platform::MaybeError>> HasKeyTable(platform::sql::AsyncDB& db);

// Removes the keys past their lifetime, oldest first, at most `batch` per statement and
// `batches` statements, so that no statement holds locks for long; the number removed.
boost::asio::awaitable<std::pair<uint64_t, platform::MaybeError>> PurgeExpiredKeys(platform::sql::AsyncDB& db,
                                                                                   size_t batch, size_t batches);

}  // namespace internal::transabsensi
