// The schema as numbered steps, applied once each and in order under a lock that
// every instance takes before looking (SQLite: the write lock; PostgreSQL: an
// advisory lock), so instances starting together never apply one twice.
#pragma once

#include <span>
#include <string_view>

#include "core/result.h"
#include "store/connection.h"

namespace tolva::server::store {

struct Migration {
  int version;
  std::string_view sql;  // "{id}" stands for the dialect's generated key column type
};

std::span<const Migration> schema_migrations();

// Applies the steps of `steps` not yet recorded in the `migrations` table.
Result<void> migrate(Connection& connection, std::span<const Migration> steps);

}  // namespace tolva::server::store
