/*
 * Converts between instants and backup file names and decides which backups rotation keeps.
 * backup_name and local_day both read local time through local_tm, and parse_backup_name turns a
 * name back into a BackupStamp that newer orders. backups_to_keep parses the names it is given,
 * sorts them newest first, then makes one pass per calendar day and one per Monday-based week,
 * collecting the kept names into one set.
 */
#include "store/backup_rotation.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace lark::db {
namespace {

std::tm local_tm(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Parses exactly `width` decimal digits.
std::optional<int> digits(std::string_view s, size_t width) {
  // A shorter input fails before any index is read, so the loop never reads past the end of s.
  if (s.size() < width) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Weeks start on Monday; 1970-01-01 was a Thursday, so day 0 sits 3 days into its week.
long long week_of(std::chrono::sys_days day) {
  const long long d = day.time_since_epoch().count() + 3;
  // Floor division, so negative days land in the right week: day -4 (Sunday 1969-12-28) gives d=-1
  // and (−1−6)/7 = −1, while day -3 (Monday) gives d=0 and week 0.
  return d >= 0 ? d / 7 : (d - 6) / 7;
}

}  // namespace

bool newer(const BackupStamp& a, const BackupStamp& b) {
  if (a.day != b.day) return a.day > b.day;
  if (a.seconds != b.seconds) return a.seconds > b.seconds;
  // Length is compared before text so that "-10" counts as newer than "-9", which plain string
  // order would reverse.
  if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
  return a.name > b.name;
}

std::string backup_name(std::chrono::system_clock::time_point t, std::string_view suffix) {
  const std::tm tm = local_tm(t);
  char buf[32];
  // The format yields exactly the 17 characters that parse_backup_name reads at fixed offsets.
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &tm);
  return "lark-" + std::string(buf) + std::string(suffix) + ".db";
}

std::chrono::sys_days local_day(std::chrono::system_clock::time_point t) {
  const std::tm tm = local_tm(t);
  using namespace std::chrono;
  return sys_days(year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                  day(static_cast<unsigned>(tm.tm_mday)));
}

std::optional<BackupStamp> parse_backup_name(std::string_view name) {
  constexpr std::string_view kPrefix = "lark-", kExt = ".db";
  // lark- YYYY - MM - DD - HHMMSS
  if (!name.starts_with(kPrefix) || !name.ends_with(kExt)) return std::nullopt;
  std::string_view s = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExt.size());
  if (s.size() < 17 || s[4] != '-' || s[7] != '-' || s[10] != '-') return std::nullopt;
  auto y = digits(s, 4), mo = digits(s.substr(5), 2), d = digits(s.substr(8), 2), hms = digits(s.substr(11), 6);
  if (!y || !mo || !d || !hms) return std::nullopt;
  // Anything after the 17 characters must begin with '-', so a suffix is only accepted when it is
  // dash-led.
  if (s.size() > 17 && s[17] != '-') return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  const int h = *hms / 10000, mi = *hms / 100 % 100, sec = *hms % 100;
  // ok() rejects dates such as Feb 30; a second of 60 is allowed for a leap second.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return BackupStamp{sys_days(ymd), h * 3600 + mi * 60 + sec, std::string(name)};
}

std::vector<std::string> backups_to_keep(const std::vector<std::string>& names, int keep_daily, int keep_weekly) {
  std::vector<BackupStamp> stamps;
  for (const auto& n : names) {
    if (auto s = parse_backup_name(n)) stamps.push_back(std::move(*s));
  }
  // Newest first, so the first stamp met in each period is that period's newest.
  std::sort(stamps.begin(), stamps.end(), newer);
  std::set<std::string> keep;
  // Walking newest first, the first backup met in a new period is that period's newest.
  auto keep_newest_per = [&](auto period_of, int periods) {
    std::optional<long long> last;
    int taken = 0;
    for (const auto& s : stamps) {
      // taken counts distinct periods, not backups, so older backups of a kept day are skipped.
      if (taken == periods) break;
      const long long p = period_of(s.day);
      if (last && *last == p) continue;
      last = p;
      keep.insert(s.name);
      ++taken;
    }
  };
  keep_newest_per([](std::chrono::sys_days d) { return static_cast<long long>(d.time_since_epoch().count()); },
                  keep_daily);
  keep_newest_per(week_of, keep_weekly);
  // The set hands back the names sorted, as a binary search over the result needs.
  return {keep.begin(), keep.end()};
}

}  // namespace lark::db
