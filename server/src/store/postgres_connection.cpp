// PostgreSQL backend through libpq. Parameters go as text with their types left
// to the server to infer from the statement, so the SQL is the same for both
// backends; arithmetic on parameters is done by the caller for that reason.
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "store/connection.h"

namespace tolva::server::store {
namespace {

struct ConnFinish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultClear>;

// Replaces libpq's default processor, which prints notices to stderr.
void ignore_notice(void*, const char*) {}

// The primary message only: the detail line may quote values (keys, hashes).
std::string primary_message(const PGresult* result, const PGconn* conn) {
  // The result is null when libpq could not build one or when connecting failed; the connection's
  // own message is used then.
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary && *primary) return primary;
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  // Line ends and full stops were stripped above because the callers add their own full stop.
  return text.empty() ? "no reason given" : text;
}

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(std::unique_ptr<PGconn, ConnFinish> conn) : conn_(std::move(conn)) {}

  Dialect dialect() const override { return Dialect::postgres; }
  // Reads the state libpq last noted, without a round trip, so a broken link shows up after a
  // statement has failed on it.
  bool healthy() const override { return PQstatus(conn_.get()) == CONNECTION_OK; }

  Result<Rows> query(std::string_view sql, std::initializer_list<Value> params) override {
    // libpq wants a NUL-terminated string, which a string_view does not promise.
    std::string text(sql);
    std::vector<std::string> storage;
    // The reserve is required: if storage grew, its strings would move, and the c_str pointers of
    // short strings already placed in values would dangle.
    storage.reserve(params.size());
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Value& value : params) {
      if (std::holds_alternative<std::int64_t>(value)) {
        storage.push_back(std::to_string(std::get<std::int64_t>(value)));
        values.push_back(storage.back().c_str());
      } else if (std::holds_alternative<std::string_view>(value)) {
        storage.emplace_back(std::get<std::string_view>(value));
        values.push_back(storage.back().c_str());
      } else {
        // A null pointer is how libpq is told SQL NULL; an empty string would be a different
        // value.
        values.push_back(nullptr);
      }
    }
    // The null arrays leave types to the server and mark the parameters as text, and the final 0
    // asks for text results. This call accepts a single statement, so several at once must go
    // through script.
    PgResult result(PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0));
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    // A statement that returns no rows ends in PGRES_COMMAND_OK and falls through with zero
    // tuples, giving an empty Rows.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return failure(result.get());
    Rows rows;
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    rows.reserve(count);
    for (int r = 0; r < count; ++r) {
      Row row;
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) {
        // Checked first because PQgetvalue yields an empty string for NULL too.
        if (PQgetisnull(result.get(), r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(
              std::string(PQgetvalue(result.get(), r, c), static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  Result<void> script(std::string_view sql) override {
    std::string text(sql);
    // PQexec accepts several statements separated by semicolons, stops at the first failure and
    // returns the last result.
    PgResult result(PQexec(conn_.get(), text.c_str()));
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return failure(result.get());
    return {};
  }

  // A plain BEGIN locks nothing by itself, unlike on SQLite; code that counts and then writes has
  // to take its own lock.
  Result<void> begin_write() override { return script("BEGIN"); }

 private:
  Error failure(const PGresult* result) const {
    return fail("The PostgreSQL database refused a statement: " + primary_message(result, conn_.get()) + ".");
  }

  std::unique_ptr<PGconn, ConnFinish> conn_;
};

}  // namespace

Result<std::unique_ptr<Connection>> open_postgres(const std::string& url) {
  // libpq returns an object even when connecting fails, holding the error text, and it still has
  // to be finished; null means it ran out of memory.
  std::unique_ptr<PGconn, ConnFinish> conn(PQconnectdb(url.c_str()));
  if (!conn) return fail("The PostgreSQL client could not allocate a connection.");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    // The URL may carry a password: name the failure, not the address.
    return fail("The PostgreSQL database could not be reached: " + primary_message(nullptr, conn.get()) + ".");
  }
  PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
  return std::unique_ptr<Connection>(std::make_unique<PostgresConnection>(std::move(conn)));
}

}  // namespace tolva::server::store
