#pragma once
// A thin RAII layer over the SQLite C library: one connection, prepared
// statements with bound values, rows whose columns are read by name, and
// failures that carry the engine's result code beside its message.

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quelt_local::sqlite {

// A failure reported by the database engine. `code` is the primary result
// code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...), `extended_code` the extended one.
class Error : public std::runtime_error {
public:
    Error(int extended_code, const std::string& message);
    int code() const { return extended_code_ & 0xff; }
    int extended_code() const { return extended_code_; }
    // Another connection holds a lock (SQLITE_BUSY or SQLITE_LOCKED).
    bool is_locked() const;
    bool is_constraint() const;
    // The short name Python's sqlite3 module gives this kind of failure:
    // "OperationalError" (busy, locked, cannot open, read-only, I/O, ...),
    // "IntegrityError" (constraints), "DatabaseError" (a corrupt file, a file
    // that is not a database, and the rest).
    std::string kind_name() const;

private:
    int extended_code_;
};

// The names a database's side files add to its path: the rollback journal,
// the write-ahead log and its shared index, which the engine opens itself.
inline constexpr std::array<std::string_view, 3> SIDE_FILE_SUFFIXES = {"-journal", "-wal", "-shm"};
// The most bytes a side file may hold: the engine reads a journal or a
// write-ahead log back whole when it opens the database. A log that folds
// itself every few hundred frames stays far below this.
inline constexpr std::uint64_t SIDE_FILE_MAX = std::uint64_t{64} * 1024 * 1024;

// Why the database file at `path` or one of its side files cannot be used,
// in the words "<file name>: can't be read (<why>)": a named pipe, a device,
// a folder, a symbolic link, or a side file larger than SIDE_FILE_MAX. None
// when every one that exists is a regular file within bounds.
std::optional<std::string> unusable_file(const std::string& path);

// One value of a column or a bound parameter.
class Value {
public:
    struct Blob {
        std::string bytes;
        bool operator==(const Blob&) const = default;
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    Value(std::int64_t number) : data_(number) {}
    Value(double number) : data_(number) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(std::string_view text) : data_(std::string(text)) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(Blob blob) : data_(std::move(blob)) {}
    // Every other integral type (int, long, unsigned, bool) binds as an integer.
    template <typename Integer,
              std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, std::int64_t>, int> = 0>
    Value(Integer number) : data_(static_cast<std::int64_t>(number)) {}
    template <typename Inner>
    Value(const std::optional<Inner>& value) {
        if (value) *this = Value(*value);
    }

    bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
    bool is_integer() const { return std::holds_alternative<std::int64_t>(data_); }
    bool is_real() const { return std::holds_alternative<double>(data_); }
    bool is_text() const { return std::holds_alternative<std::string>(data_); }
    bool is_blob() const { return std::holds_alternative<Blob>(data_); }

    // The value as a number: an integer or a real converts, text is read as
    // SQLite reads a leading number (0 when there is none), NULL gives 0.
    std::int64_t as_integer() const;
    double as_real() const;
    // Text and blobs as their bytes; numbers in SQLite's text form; NULL as "".
    std::string as_text() const;
    // Absent for NULL; otherwise as the conversions above.
    std::optional<std::string> text() const;
    std::optional<std::int64_t> integer() const;
    std::optional<double> real() const;
    // SQL truth: NULL and zero are false, a non-empty text reading as zero too.
    bool truthy() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, Blob> data_;
};

using Values = std::vector<Value>;

// One result row: its values and the names of its columns.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& names() const { return *names_; }
    bool has(std::string_view name) const;
    // By position; throws std::out_of_range when there is no such column.
    const Value& at(std::size_t index) const;
    // By name (the first column of that name); throws std::out_of_range when missing.
    const Value& operator[](std::string_view name) const;
    const Value& at(std::string_view name) const { return (*this)[name]; }

    std::optional<std::string> text(std::string_view name) const { return (*this)[name].text(); }
    std::optional<std::int64_t> integer(std::string_view name) const { return (*this)[name].integer(); }
    std::optional<double> real(std::string_view name) const { return (*this)[name].real(); }

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

class Connection;

// Called with the text of every statement that a connection opened afterwards
// runs (SQLite's statement trace), and with "-- open" when such a connection
// is opened; for tests that check which statements ran and how often a
// database was opened.
using TraceFunction = void (*)(void* context, std::string_view sql);
void set_trace(TraceFunction function, void* context);

// A prepared statement. Binding and stepping are explicit; most callers use
// Connection::execute or Connection::query instead.
class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;

    // Binds the parameters in order (1-based in SQLite); throws when the count differs.
    void bind(const Values& values);
    void bind(std::size_t index, const Value& value);
    // Runs to the next row: true when a row is ready, false when done.
    bool step();
    void reset();
    int column_count() const;
    Row row() const;
    // Steps through every remaining row.
    std::vector<Row> rows();

private:
    Connection* connection_;
    sqlite3_stmt* handle_ = nullptr;
    std::shared_ptr<const std::vector<std::string>> names_;
};

// How a connection waits for another connection's lock: up to its busy
// time-out, looking again every millisecond. (The engine's own waiting naps up
// to 100 ms at a time, so that with several processes writing at once a
// waiter could sleep through the moments the lock was free and give up.)
struct BusyWait {
    int milliseconds = 0;
    std::chrono::steady_clock::time_point since;  // when the current wait began
};

// One open database connection, in autocommit mode unless a transaction is
// begun by SQL. Closed by its destructor or by close().
class Connection {
public:
    Connection() = default;
    // Opens (creating when missing) the database at `path` with the busy
    // time-out in milliseconds. A database file or side file that is not a
    // regular file within bounds (unusable_file) fails with SQLITE_CANTOPEN
    // and says which and why. Every file the engine opens, in any
    // connection, is opened without waiting and must be a regular file (or a
    // folder, or the system's random or empty device): a named pipe planted
    // where a side file goes fails the open at once instead of holding it.
    Connection(const std::string& path, int busy_timeout_ms);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    bool is_open() const { return handle_ != nullptr; }
    void close();
    // Waits up to `milliseconds` for another connection's lock (BusyWait);
    // also after a "PRAGMA busy_timeout", which puts the engine's own waiting back.
    void set_busy_timeout(int milliseconds);
    int busy_timeout() const;
    // The connection's waiting, for NoBusyWait in the engine's callbacks.
    BusyWait* busy_wait() const { return busy_.get(); }

    // Runs one statement with bound values and steps it to its end; returns
    // the number of rows an INSERT, UPDATE or DELETE changed (for other
    // statements the number is meaningless).
    int execute(std::string_view sql, const Values& values = {});
    // Runs a script of statements without parameters.
    void execute_script(const std::string& sql);
    // All rows of one statement.
    std::vector<Row> query(std::string_view sql, const Values& values = {});
    // The first row of one statement, absent when there is none.
    std::optional<Row> query_one(std::string_view sql, const Values& values = {});

    std::int64_t last_insert_rowid() const;
    int changes() const;
    bool in_transaction() const;
    sqlite3* handle() const { return handle_; }

    // Throws the connection's current error for a failed call that returned `code`.
    [[noreturn]] void fail(int code) const;

private:
    sqlite3* handle_ = nullptr;
    std::unique_ptr<BusyWait> busy_;
};

// While it lives, the connection of `handle` does not wait for locks: a
// statement that finds the database busy fails at once. Then the connection
// waits as before (`wait` is its busy_wait()).
class NoBusyWait {
public:
    NoBusyWait(sqlite3* handle, BusyWait* wait);
    ~NoBusyWait();
    NoBusyWait(const NoBusyWait&) = delete;
    NoBusyWait& operator=(const NoBusyWait&) = delete;

private:
    sqlite3* handle_;
    BusyWait* wait_;
};

// `text` for a LIKE pattern with ESCAPE '\': "\", "%" and "_" stand for
// themselves.
std::string escape_like(std::string_view text);

}  // namespace quelt_local::sqlite
