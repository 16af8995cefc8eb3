// The schema script that every connection runs on open. Idempotent: on an existing file it
// creates nothing and changes nothing; existing tables are never altered.
#pragma once

namespace lark::db {

extern const char* const kSchemaScript;

}  // namespace lark::db
