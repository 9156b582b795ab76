// HTTP dates: written in the IMF-fixdate form, read in all three forms clients send.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "main/static_files.h"
#include "world/text.h"

namespace orvane {

namespace {

// Index 0 is Sunday, the numbering httpDate computes. Its entries are string literals, so data()
// is null-terminated and can be passed to %s.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, which puts the leap day at the end
  // of the counting year.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of a year that starts on 1 March: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The month must be 1 to 12, since it indexes the table; finishDate refuses 0 before calling.
int daysIn(int month, int64_t year) {
  static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kLen[month - 1];
}

struct ClockTime {
  int hour = -1, minute = -1, second = -1;
};

// A small cursor over a date text; each reader consumes its field or fails.
struct DateReader {
  std::string_view s;
  // Once false it stays false and later reads consume nothing, so a caller can read a whole date
  // and leave the check to finishDate.
  bool ok = true;

  void literal(std::string_view lit) {
    if (ok && s.starts_with(lit)) s.remove_prefix(lit.size());
    else ok = false;
  }
  template <size_t N>
  int name(const std::array<std::string_view, N>& names) {
    if (!ok) return -1;
    for (size_t i = 0; i < N; ++i) {
      std::string_view n = names[i];
      // Names match in any letter case, while literal() compares exactly.
      if (s.size() >= n.size() && equalFoldAscii(s.substr(0, n.size()), n)) {
        s.remove_prefix(n.size());
        return int(i);
      }
    }
    ok = false;
    return -1;
  }
  // Two digits when `fixed`, else one or two.
  int number(bool fixed) {
    auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    if (!ok || !digit(0)) return ok = false, -1;
    if (!digit(1)) {
      if (fixed) return ok = false, -1;
      int v = s[0] - '0';
      s.remove_prefix(1);
      return v;
    }
    int v = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    return v;
  }
  // "H:MM:SS" or "HH:MM:SS".
  ClockTime clock() {
    ClockTime c;
    c.hour = number(false);
    literal(":");
    c.minute = number(true);
    literal(":");
    c.second = number(true);
    return c;
  }
  int year4() {
    if (!ok || s.size() < 4) return ok = false, -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (s[i] < '0' || s[i] > '9') return ok = false, -1;
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(4);
    return v;
  }
  void zone() {
    // A three- to five-letter upper-case zone abbreviation; all are read as UTC.
    size_t n = 0;
    while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') ++n;
    if (!ok || n < 3 || n > 5) {
      ok = false;
      return;
    }
    s.remove_prefix(n);
  }
};

// The one gate for all three forms: a failed read or leftover text refuses the date, and only then
// are the ranges checked.
std::optional<int64_t> finishDate(const DateReader& r, int64_t year, int month, int day,
                                  ClockTime c) {
  if (!r.ok || !r.s.empty()) return std::nullopt;
  const int hour = c.hour, minute = c.minute, second = c.second;
  // A month name that was not found arrives as 0. Second 60 is refused, so a leap second does not
  // parse.
  if (month < 1 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (day > daysIn(month, year)) return std::nullopt;
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::string httpDate(int64_t t) {
  // Rounds down for times before 1970: t = -1 gives day -1 and second 86399, which is 23:59:59 on
  // 1969-12-31.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  // From here the steps of daysFromCivil run backwards, on years that start in March.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Taking out the leap days first makes the division by 365 yield a year of the era from 0 to
  // 399.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March and 11 is February; the lines below turn this into 1 to 12 and move January
  // and February into the next civil year.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
  // Adding 11 keeps the sum positive for negative days as well; day 0 gives 11 % 7 = 4, "Thu".
  int64_t wd = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[wd].data(), int(d),
                kMonths[m - 1].data(), static_cast<long long>(y), int(secs / 3600), int(secs / 60 % 60),
                int(secs % 60));
  return buf;
}

// Each form starts again on the whole text with its own reader, and the first that fits completely
// wins.
std::optional<int64_t> parseHttpDate(std::string_view text) {
  {  // Mon, 02 Jan 2006 15:04:05 GMT
    DateReader r{text};
    // The day name must be a known one, but its index is dropped and not compared with the date.
    r.name(kDays);
    r.literal(", ");
    int day = r.number(true);
    r.literal(" ");
    int month = r.name(kMonths) + 1;
    r.literal(" ");
    int year = r.year4();
    r.literal(" ");
    ClockTime clock = r.clock();
    r.literal(" GMT");
    if (auto t = finishDate(r, year, month, day, clock)) return t;
  }
  {  // Monday, 02-Jan-06 15:04:05 MST
    DateReader r{text};
    r.name(kLongDays);
    r.literal(", ");
    int day = r.number(true);
    r.literal("-");
    int month = r.name(kMonths) + 1;
    r.literal("-");
    int yy = r.number(true);
    r.literal(" ");
    ClockTime clock = r.clock();
    r.literal(" ");
    r.zone();
    // Two-digit years split at 69: 69 becomes 1969 and 68 becomes 2068.
    int year = yy >= 69 ? 1900 + yy : 2000 + yy;
    if (auto t = finishDate(r, year, month, day, clock)) return t;
  }
  {  // Mon Jan _2 15:04:05 2006
    DateReader r{text};
    r.name(kDays);
    r.literal(" ");
    int month = r.name(kMonths) + 1;
    r.literal(" ");
    // This form pads a one-digit day with a second space, as in "Jan  2"; the literal above took
    // only the first.
    if (r.ok && r.s.starts_with(' ')) r.s.remove_prefix(1);
    int day = r.number(false);
    r.literal(" ");
    ClockTime clock = r.clock();
    r.literal(" ");
    int year = r.year4();
    if (auto t = finishDate(r, year, month, day, clock)) return t;
  }
  return std::nullopt;
}

}  // namespace orvane
