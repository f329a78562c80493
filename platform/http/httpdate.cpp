/*
 * Converts between Unix seconds and HTTP date text with its own calendar arithmetic. Formatting
 * splits the seconds into a day number and a time of day, then turns the day number into a civil
 * date. Parsing tries three fixed layouts in turn, each with a fresh reader over the whole text,
 * so a failed attempt leaves nothing behind. The fields of the first layout that fits are
 * range-checked and turned back into seconds.
 */
#include "platform/http/httpdate.h"

#include <array>
#include <cstdio>

#include "platform/encoding/ascii.h"

namespace platform::http {
namespace {

// Sunday must stay at index 0, since FormatHttpDate computes its index on that basis.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so January and February belong to the year
  // before. 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
  // is 719468, so the result is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; that keeps
  // yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365: the last day of an era, doe 146096, becomes
  // 145999 and gives year 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysIn(unsigned month, std::int64_t year) {
  static constexpr unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kLen[month - 1];
}

// A left-to-right reader over the date text; each step consumes on success only.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }

  // Index of the name that starts the rest, compared without regard to case.
  template <std::size_t N>
  std::optional<unsigned> Name(const std::array<std::string_view, N>& names) {
    for (unsigned i = 0; i < N; ++i) {
      const auto n = names[i];
      if (encoding::HasPrefixFold(s_, n)) {
        s_.remove_prefix(n.size());
        return i;
      }
    }
    return std::nullopt;
  }

  // Exactly `digits` decimal digits.
  std::optional<unsigned> Fixed(int digits) {
    if (s_.size() < static_cast<std::size_t>(digits)) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < digits; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s_[i] - '0');
    }
    s_.remove_prefix(digits);
    return v;
  }

  // One or two decimal digits.
  std::optional<unsigned> Short() {
    if (s_.empty() || s_[0] < '0' || s_[0] > '9') return std::nullopt;
    if (s_.size() >= 2 && s_[1] >= '0' && s_[1] <= '9') return Fixed(2);
    return Fixed(1);
  }

  // A zone abbreviation of upper-case letters; only the offset zero is known to us.
  bool Zone() {
    std::size_t n = 0;
    while (n < s_.size() && s_[n] >= 'A' && s_[n] <= 'Z') ++n;
    if (n < 3 || n > 5) return false;
    s_.remove_prefix(n);
    return true;
  }

  bool Done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

struct Fields {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Leaves f untouched unless all three parts parse. Ranges are left to ToUnix, so 99:99:99 passes
// here.
bool Clock(Reader& r, Fields& f) {
  auto h = r.Short();
  if (!h || !r.Literal(":")) return false;
  auto m = r.Fixed(2);
  if (!m || !r.Literal(":")) return false;
  auto s = r.Fixed(2);
  if (!s) return false;
  f.hour = *h, f.minute = *m, f.second = *s;
  return true;
}

std::optional<std::int64_t> ToUnix(const Fields& f) {
  // The month is tested before DaysIn runs, because DaysIn indexes its table with month - 1.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysIn(f.month, f.year)) return std::nullopt;
  // Second 60 is refused, so a leap second gives nullopt.
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  return DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> ParseFixdate(std::string_view text) {
  Reader r(text);
  Fields f;
  if (!r.Name(kDays) || !r.Literal(", ")) return std::nullopt;
  auto d = r.Fixed(2);
  if (!d || !r.Literal(" ")) return std::nullopt;
  auto mon = r.Name(kMonths);
  if (!mon || !r.Literal(" ")) return std::nullopt;
  auto y = r.Fixed(4);
  if (!y || !r.Literal(" ") || !Clock(r, f) || !r.Literal(" GMT") || !r.Done()) return std::nullopt;
  f.year = *y, f.month = *mon + 1, f.day = *d;
  return f;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Fields> ParseRfc850(std::string_view text) {
  Reader r(text);
  Fields f;
  if (!r.Name(kLongDays) || !r.Literal(", ")) return std::nullopt;
  auto d = r.Fixed(2);
  if (!d || !r.Literal("-")) return std::nullopt;
  auto mon = r.Name(kMonths);
  if (!mon || !r.Literal("-")) return std::nullopt;
  auto y = r.Fixed(2);
  if (!y || !r.Literal(" ") || !Clock(r, f) || !r.Literal(" ") || !r.Zone() || !r.Done()) return std::nullopt;
  // 69 to 99 fall in the 1900s and 00 to 68 in the 2000s: 94 gives 1994, 68 gives 2068.
  f.year = *y >= 69 ? 1900 + *y : 2000 + *y;
  f.month = *mon + 1, f.day = *d;
  return f;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Fields> ParseAsctime(std::string_view text) {
  Reader r(text);
  Fields f;
  if (!r.Name(kDays) || !r.Literal(" ")) return std::nullopt;
  auto mon = r.Name(kMonths);
  if (!mon || !r.Literal(" ")) return std::nullopt;
  // The result is ignored: for "Nov 16" nothing is consumed here and Short reads both digits,
  // while for "Nov  6" the second space goes and Short reads 6.
  r.Literal(" ");  // a one-digit day may be padded with a space
  auto d = r.Short();
  if (!d || !r.Literal(" ") || !Clock(r, f) || !r.Literal(" ")) return std::nullopt;
  auto y = r.Fixed(4);
  if (!y || !r.Done()) return std::nullopt;
  f.year = *y, f.month = *mon + 1, f.day = *d;
  return f;
}

}  // namespace

std::string FormatHttpDate(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rem = unix_seconds % 86400;
  // Rounds down for times before 1970: -1 first gives days 0 and rem -1, then day -1 and rem
  // 86399, which is 1969-12-31 23:59:59.
  if (rem < 0) rem += 86400, --days;
  const Civil c = CivilFromDays(days);
  // days % 7 lies between -6 and 6, so adding 11 (Thursday's index 4 plus 7) keeps the sum
  // positive: day 0 gives 4, day -1 gives 3, Wednesday.
  const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[weekday].data(), c.day,
                        kMonths[c.month - 1].data(), static_cast<long long>(c.year), static_cast<int>(rem / 3600),
                        static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  // The first layout that fits decides: an impossible date such as 31 Feb gives nullopt without
  // trying the others.
  if (auto f = ParseFixdate(text)) return ToUnix(*f);
  if (auto f = ParseRfc850(text)) return ToUnix(*f);
  if (auto f = ParseAsctime(text)) return ToUnix(*f);
  return std::nullopt;
}

}  // namespace platform::http
