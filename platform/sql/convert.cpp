#include "platform/sql/sql.h"

namespace platform::sql::detail {

MaybeError Convert(const Value&, std::string&) { return Error{"unsupported"}; }
MaybeError Convert(const Value&, std::optional<std::string>&) { return Error{"unsupported"}; }
MaybeError Convert(const Value&, int64_t&) { return Error{"unsupported"}; }
MaybeError Convert(const Value&, std::optional<int64_t>&) { return Error{"unsupported"}; }
MaybeError Convert(const Value&, int&) { return Error{"unsupported"}; }
MaybeError Convert(const Value&, double&) { return Error{"unsupported"}; }
MaybeError Convert(const Value&, std::optional<double>&) { return Error{"unsupported"}; }
Error ScanError(size_t, std::string_view, const Error& cause) { return cause; }
Error DestinationCountError(size_t, size_t) { return Error{"unsupported"}; }

}  // namespace platform::sql::detail
