// The schema script that every connection runs on open. Idempotent: on an existing file it
// creates nothing and changes nothing; existing tables are never altered.
#pragma once

namespace lark::db {

extern const char* const kSchemaScript;

// The layout version this program reads and writes, kept in PRAGMA user_version. The original
// layout is 0, which every store made before versions existed carries without having written it.
inline constexpr long long kSchemaVersion = 0;

}  // namespace lark::db
