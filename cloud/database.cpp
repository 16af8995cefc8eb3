#include "cloud/database.h"

#include "cloud/database_engines.h"

namespace lark::cloud {

Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.exec(conn_.begin_sql()); }

Transaction::~Transaction() {
  if (done_) return;
  try {
    conn_.exec("ROLLBACK");
  } catch (const DbError&) {
    // Nothing more to undo: the engine already rolled back when it failed, or the connection is
    // gone, which ends the transaction as well.
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  done_ = true;
}

bool Database::is_postgres(std::string_view spec) {
  return spec.starts_with("postgres://") || spec.starts_with("postgresql://");
}

Result<std::unique_ptr<Database>> Database::open(const std::string& spec, DatabaseOptions options) {
  if (options.pool_size == 0) options.pool_size = 1;
  auto engine = is_postgres(spec) ? open_postgres(spec) : open_sqlite(spec);
  if (!engine) return fail(engine.error());
  std::unique_ptr<Database> db(new Database(std::move(engine->connect), options));
  db->idle_.push_back(std::move(engine->first));
  db->open_ = 1;
  return db;
}

Database::~Database() = default;

Database::Lease Database::acquire() {
  {
    std::unique_lock lock(mutex_);
    bool ready = freed_.wait_for(lock, options_.acquire_timeout,
                                 [&] { return !idle_.empty() || open_ < options_.pool_size; });
    if (!ready) throw DbUnavailable("no database connection came free in time");
    while (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      // An idle connection may have been closed by the server meanwhile (a restart); it is
      // replaced now rather than failing the request that would use it.
      if (conn->usable()) return Lease(*this, std::move(conn));
      --open_;
    }
    ++open_;  // this slot is ours while connecting, outside the lock
  }
  try {
    return Lease(*this, connect_());
  } catch (...) {
    std::lock_guard lock(mutex_);
    --open_;
    freed_.notify_one();
    throw;
  }
}

void Database::give_back(std::unique_ptr<Connection> conn) {
  std::lock_guard lock(mutex_);
  if (conn->usable()) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
  freed_.notify_one();
}

Database::Lease::~Lease() {
  if (conn_) db_->give_back(std::move(conn_));
}

}  // namespace lark::cloud
