/*
 * Wraps the SQLite C interface in owning objects and turns its error codes into thrown Errors. A
 * query runs in a fixed order: the Statement constructor prepares the SQL, bind copies the values
 * in, step runs to the next row or the end, and row copies the columns into Values that outlive
 * the statement. Connection's query methods chain these steps, whose engine failures pass through
 * Connection::fail. Opening a connection also installs a busy handler that waits for locks and,
 * outside Windows, checks the database file with its side files and replaces the engine's open
 * call once per process. The trace function is shared by the whole process.
 */
#include "quelt_local/base/sqlite.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/files.h"

namespace quelt_local::sqlite {

// ---- Error ----------------------------------------------------------------------

Error::Error(int extended_code, const std::string& message)
    : std::runtime_error(message), extended_code_(extended_code) {}

bool Error::is_locked() const { return code() == SQLITE_BUSY || code() == SQLITE_LOCKED; }

bool Error::is_constraint() const { return code() == SQLITE_CONSTRAINT; }

// Sorts the result codes into three class names, which are also those of Python's sqlite3 module.
// A code outside both lists, such as SQLITE_CORRUPT or SQLITE_MISUSE, gives "DatabaseError".
std::string Error::kind_name() const {
    switch (code()) {
        case SQLITE_ERROR:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_EMPTY:
        case SQLITE_SCHEMA:
            return "OperationalError";
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
            return "IntegrityError";
        default:
            return "DatabaseError";
    }
}

// ---- Value ----------------------------------------------------------------------

namespace {

// The leading number of a text, as SQLite's CAST reads it: white space, a sign,
// digits, an optional fraction and exponent; nothing readable gives 0.
double leading_real(const std::string& text) {
    // strtod also reads "inf", "nan" and hexadecimal forms, which SQLite does not.
    std::size_t position = text.find_first_not_of(" \t\n\r\f\v");
    if (position == std::string::npos) return 0.0;
    std::size_t first = position;
    if (text[first] == '+' || text[first] == '-') ++first;
    // After the sign a digit or a point must follow, which stops "inf" and "nan" before strtod
    // sees them.
    if (first >= text.size() || !((text[first] >= '0' && text[first] <= '9') || text[first] == '.')) return 0.0;
    // strtod would read "0x10" as 16; here it gives 0.
    if (text.compare(first, 2, "0x") == 0 || text.compare(first, 2, "0X") == 0) return 0.0;
    const char* start = text.c_str() + position;
    char* end = nullptr;
    double number = std::strtod(start, &end);
    // A lone "." passes the checks above but strtod reads nothing from it, leaving `end` at
    // `start`.
    return end == start ? 0.0 : number;
}

// Reads the leading whole number of a text and ignores what follows: " -7.9" gives -7, "12abc"
// gives 12, "abc" gives 0. Numbers beyond the 64-bit range stop at its nearest end instead of
// wrapping round.
std::int64_t leading_integer(const std::string& text) {
    std::size_t position = 0;
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t' || text[position] == '\n' ||
                                      text[position] == '\r' || text[position] == '\f' || text[position] == '\v'))
        ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    // Kept unsigned and apart from the sign, because the magnitude of INT64_MIN is one more than
    // INT64_MAX can hold.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        unsigned digit = static_cast<unsigned>(text[position] - '0');
        // Tests before multiplying, so the product can't wrap. The flag stays set once raised;
        // later digits are still passed over but can't bring the number back into range.
        if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
        else magnitude = magnitude * 10 + digit;
        ++position;
    }
    // A negative number may reach 9223372036854775808, a positive one just 9223372036854775807.
    if (overflow || magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1u : 0u))
        return negative ? INT64_MIN : INT64_MAX;
    // The negation is done on the unsigned value, because negating 2^63 as a signed number would
    // overflow.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Writes a real with up to 15 significant digits and keeps it recognisable as a real: 2.0 prints
// as "2" and becomes "2.0", while "0.1" and "1e+20" already show a point or an exponent and stay
// as they are. Infinities and NaN get no suffix.
std::string real_text(double number) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", number);
    std::string text = buffer;
    if (std::isfinite(number) && text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Converts whatever is stored, without failing: reals lose their fraction towards zero (-2.7 gives
// -2), texts and blobs give their leading whole number, and null gives 0. Use integer() where null
// must stay distinct from 0.
std::int64_t Value::as_integer() const {
    if (auto* number = std::get_if<std::int64_t>(&data_)) return *number;
    if (auto* number = std::get_if<double>(&data_)) {
        if (std::isnan(*number)) return 0;
        // Casting a double outside the target range is undefined, so both ends are cut off first.
        // The bound is 2^63, since INT64_MAX itself has no exact double.
        if (*number >= 9.2233720368547758e18) return INT64_MAX;
        if (*number <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<std::int64_t>(*number);
    }
    if (auto* text = std::get_if<std::string>(&data_)) return leading_integer(*text);
    if (auto* blob = std::get_if<Blob>(&data_)) return leading_integer(blob->bytes);
    return 0;
}

double Value::as_real() const {
    if (auto* number = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*number);
    if (auto* number = std::get_if<double>(&data_)) return *number;
    if (auto* text = std::get_if<std::string>(&data_)) return leading_real(*text);
    if (auto* blob = std::get_if<Blob>(&data_)) return leading_real(blob->bytes);
    return 0.0;
}

// Numbers are formatted, blobs give their raw bytes unchanged, and null gives the empty string.
// Statement::bind uses this for blobs too, so it must not alter the bytes.
std::string Value::as_text() const {
    if (auto* number = std::get_if<std::int64_t>(&data_)) return std::to_string(*number);
    if (auto* number = std::get_if<double>(&data_)) return real_text(*number);
    if (auto* text = std::get_if<std::string>(&data_)) return *text;
    if (auto* blob = std::get_if<Blob>(&data_)) return blob->bytes;
    return {};
}

// Keeps null apart from an empty text, which as_text alone can't do; integer() and real() do the
// same for 0.
std::optional<std::string> Value::text() const {
    if (is_null()) return std::nullopt;
    return as_text();
}

std::optional<std::int64_t> Value::integer() const {
    if (is_null()) return std::nullopt;
    return as_integer();
}

std::optional<double> Value::real() const {
    if (is_null()) return std::nullopt;
    return as_real();
}

// Goes by the numeric value, not by whether there is content: "abc" and "" count as false because
// they read as 0, while "0.5" is true because the comparison is made on the real and not on a
// truncated integer.
bool Value::truthy() const {
    if (is_null()) return false;
    return as_real() != 0.0;
}

// ---- Row ------------------------------------------------------------------------

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {}

bool Row::has(std::string_view name) const {
    for (const auto& column : *names_)
        if (column == name) return true;
    return false;
}

const Value& Row::at(std::size_t index) const {
    if (index >= values_.size()) throw std::out_of_range("no column at position " + std::to_string(index));
    return values_[index];
}

// Looks the name up from the left with letter case counting, so when two columns share a name the
// first one is returned. The reference points into this row and lasts no longer than it does.
const Value& Row::operator[](std::string_view name) const {
    for (std::size_t index = 0; index < names_->size(); ++index)
        if ((*names_)[index] == name) return values_[index];
    throw std::out_of_range("no such column: " + std::string(name));
}

// ---- Statement --------------------------------------------------------------------

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection) {
    // The handle is null after close() or a move, and the prepare call below needs a live one.
    if (!connection.is_open()) throw Error(SQLITE_MISUSE, "Cannot operate on a closed database.");
    const char* tail = nullptr;
    // The length is passed along, so the view needs no terminating NUL. `tail` is set to the first
    // byte after the statement that was compiled.
    int code = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &handle_, &tail);
    if (code != SQLITE_OK) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // released by hand on the failing paths.
        sqlite3_finalize(handle_);
        handle_ = nullptr;
        connection.fail(code);
    }
    // Empty text or a mere comment compiles without an error but yields no statement.
    if (handle_ == nullptr) throw Error(SQLITE_MISUSE, "empty statement");
    // A statement is one statement: text after it other than white space or
    // comments would be silently ignored, so refuse it.
    if (tail != nullptr) {
        sqlite3_stmt* rest = nullptr;
        std::string_view remaining(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        // Compiling the remainder lets the engine decide what counts as blank: "SELECT 1; -- note"
        // leaves nothing to run and is accepted, "SELECT 1; SELECT 2" yields a second statement
        // and is refused. A remainder that doesn't compile is refused as well.
        int rest_code = sqlite3_prepare_v2(connection.handle(), remaining.data(), static_cast<int>(remaining.size()),
                                           &rest, nullptr);
        bool more = rest != nullptr || rest_code != SQLITE_OK;
        sqlite3_finalize(rest);
        if (more) {
            sqlite3_finalize(handle_);
            handle_ = nullptr;
            throw Error(SQLITE_MISUSE, "You can only execute one statement at a time.");
        }
    }
    // Zero for a statement that returns no rows, such as a plain INSERT; the name list is then
    // empty. The list is built once here and shared by the rows, so reading many rows doesn't copy
    // the names.
    int count = sqlite3_column_count(handle_);
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const char* name = sqlite3_column_name(handle_, index);
        names->emplace_back(name ? name : "");
    }
    names_ = std::move(names);
}

// Finalizing a null handle does nothing, so a moved-from statement may be destroyed.
Statement::~Statement() { sqlite3_finalize(handle_); }

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), handle_(other.handle_), names_(std::move(other.names_)) {
    // Two owners of one handle would finalize it twice.
    other.handle_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // Releases the statement held so far, which would otherwise leak when its handle is
        // overwritten.
        sqlite3_finalize(handle_);
        connection_ = other.connection_;
        handle_ = other.handle_;
        names_ = std::move(other.names_);
        other.handle_ = nullptr;
    }
    return *this;
}

// Binds a full set of values by position. The count must match exactly, since the engine would
// treat a parameter left unbound as null without an error.
void Statement::bind(const Values& values) {
    int expected = sqlite3_bind_parameter_count(handle_);
    if (static_cast<std::size_t>(expected) != values.size())
        throw Error(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                      std::to_string(expected) + ", and there are " + std::to_string(values.size()) +
                                      " supplied.");
    // The engine numbers parameters from 1, the vector from 0.
    for (std::size_t index = 0; index < values.size(); ++index) bind(index + 1, values[index]);
}

// Sets one parameter, counted from 1, using the stored type so that no conversion takes place. A
// statement that has been stepped must be reset before it is bound again, or the engine answers
// with SQLITE_MISUSE.
void Statement::bind(std::size_t index, const Value& value) {
    int position = static_cast<int>(index);
    int code = SQLITE_OK;
    if (value.is_null()) {
        code = sqlite3_bind_null(handle_, position);
    } else if (value.is_integer()) {
        code = sqlite3_bind_int64(handle_, position, value.as_integer());
    } else if (value.is_real()) {
        code = sqlite3_bind_double(handle_, position, value.as_real());
    } else if (value.is_text()) {
        std::string text = value.as_text();
        // SQLITE_TRANSIENT makes the engine take its own copy at once; `text` is gone when this
        // block ends, well before the statement runs.
        code = sqlite3_bind_text64(handle_, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        std::string bytes = value.as_text();
        // The data pointer of an empty string is not null, so an empty blob is stored as an empty
        // blob; a null pointer would bind NULL instead.
        code = sqlite3_bind_blob64(handle_, position, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    if (code != SQLITE_OK) connection_->fail(code);
}

// Moves to the next row: true when one is ready for row(), false at the end. Other results,
// including a lock that outlasted the busy wait, become an Error.
bool Statement::step() {
    int code = sqlite3_step(handle_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    // Ends the failed run before throwing, so the statement doesn't stay active if the caller
    // catches the error and keeps the object.
    sqlite3_reset(handle_);
    connection_->fail(code);
}

// Makes the statement ready for another run with new values. The result of sqlite3_reset is not
// examined because it repeats the error of the last step, which step() has already thrown.
void Statement::reset() {
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
}

int Statement::column_count() const { return sqlite3_column_count(handle_); }

// Copies the current row out of the engine, whose own text and blob pointers become invalid at the
// next step, reset or finalize. Call it after step() has returned true.
Row Statement::row() const {
    int count = sqlite3_column_count(handle_);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        switch (sqlite3_column_type(handle_, index)) {
        case SQLITE_INTEGER:
            values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(handle_, index)));
            break;
        case SQLITE_FLOAT:
            values.emplace_back(sqlite3_column_double(handle_, index));
            break;
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(handle_, index);
            // Asked for after the text, so that it is the byte count of the UTF-8 form just
            // fetched. Using the count keeps NUL bytes inside a text.
            int size = sqlite3_column_bytes(handle_, index);
            values.emplace_back(std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)));
            break;
        }
        case SQLITE_BLOB: {
            // The engine gives a null pointer for a blob of length zero; the size below is then
            // forced to 0 so that nothing is read through it.
            const void* bytes = sqlite3_column_blob(handle_, index);
            int size = sqlite3_column_bytes(handle_, index);
            values.emplace_back(Value::Blob{
                std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(bytes ? size : 0))});
            break;
        }
        default:
            values.emplace_back();
            break;
        }
    }
    return Row(names_, std::move(values));
}

// Collects what is left from the current position, so rows already stepped over are not included.
// The whole result is held in memory.
std::vector<Row> Statement::rows() {
    std::vector<Row> result;
    while (step()) result.push_back(row());
    return result;
}

// ---- Connection -----------------------------------------------------------------

namespace {

#ifndef _WIN32
// Devices the engine opens on purpose: the system's randomness, and the empty
// device it parks a low descriptor number on.
bool engine_device(const char* path) {
    return std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0;
}

// The kinds of file the engine may be handed: regular files, folders (it
// opens a database's folder to sync it) and its own two devices.
bool engine_kind(const struct stat& status, const char* path) {
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || engine_device(path);
}

using OpenCall = int (*)(const char*, int, int);
// The engine's original open, saved before the replacement is installed, so open_without_waiting
// finds it set whenever the engine calls.
OpenCall engine_open = nullptr;

// The engine's open of every file, in place of its own: a path that holds
// something else than engine_kind is refused without being opened; the open
// itself never waits (a named pipe swapped in between is opened at once and
// then refused on its descriptor); a file accepted keeps the blocking mode the
// engine asked for.
int open_without_waiting(const char* path, int flags, int mode) {
    struct stat before {};
    // A failing stat is let through on purpose: the file may not exist yet, and the engine's open
    // is what creates it.
    if (::stat(path, &before) == 0 && !engine_kind(before, path)) {
        errno = ENXIO;
        return -1;
    }
    const int descriptor = engine_open(path, flags | O_NONBLOCK, mode);
    if (descriptor < 0) return descriptor;
    struct stat opened {};
    // Examines the descriptor and not the path again, so the answer concerns the very file that
    // was opened, whatever the path names by now.
    const bool examined = ::fstat(descriptor, &opened) == 0;
    if (!examined || !engine_kind(opened, path)) {
        // The error is kept aside because close may overwrite errno, which the engine reads after
        // a failed open.
        const int error = examined ? ENXIO : errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    // Takes the added flag off again unless the engine had asked for it itself.
    if ((flags & O_NONBLOCK) == 0) ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

// Puts open_without_waiting in place of the engine's open, once per process,
// before the first connection.
void guard_engine_opens() {
    // A static local is initialised exactly once even when several threads open their first
    // connection together; the others wait until it is done.
    static const bool guarded = [] {
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        // The system call table came with version 3 of the VFS interface. Without it the engine
        // keeps its own open.
        if (system == nullptr || system->iVersion < 3 || system->xGetSystemCall == nullptr) return false;
        engine_open = reinterpret_cast<OpenCall>(system->xGetSystemCall(system, "open"));
        if (engine_open == nullptr) return false;
        return system->xSetSystemCall(system, "open", reinterpret_cast<sqlite3_syscall_ptr>(open_without_waiting)) ==
               SQLITE_OK;
    }();
    (void)guarded;
}

// Why one file at `path` cannot serve the engine (`side`: a side file, whose
// size is bounded), or none when it is absent or usable.
std::optional<std::string> unusable_one(const std::string& path, bool side) {
    struct stat status {};
    // lstat looks at a link itself instead of its target, which the link test below depends on.
    if (::lstat(path.c_str(), &status) != 0) {
        // An absent file is no obstacle: the database may be about to be created, and side files
        // often don't exist.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode)) return support::unread_reason(ELOOP);
    if (!S_ISREG(status.st_mode)) return support::unread_reason(0);
    // The bound applies to side files alone; the database may be of any size. A side file of
    // exactly SIDE_FILE_MAX bytes still passes.
    if (side && static_cast<std::uint64_t>(status.st_size) > SIDE_FILE_MAX)
        return "larger than " + std::to_string(SIDE_FILE_MAX / (1024 * 1024)) + " MiB";
    return std::nullopt;
}
#else
void guard_engine_opens() {}
#endif

// The longest single pause, so that a released lock is noticed soon.
constexpr std::chrono::milliseconds BUSY_LOOK_AGAIN{1};

// The engine calls this each time it finds the database locked; `attempts` is
// how often it did for this lock so far. True: look again after a pause.
int wait_briefly(void* context, int attempts) {
    auto* wait = static_cast<BusyWait*>(context);
    const auto now = std::chrono::steady_clock::now();
    // The count starts at 0 for each new lock, which restarts the clock; one BusyWait thus serves
    // the connection for many waits.
    if (attempts == 0) wait->since = now;
    const auto left = std::chrono::milliseconds(wait->milliseconds) - (now - wait->since);
    // Returning 0 makes the engine give up with SQLITE_BUSY. With a timeout of 0 nothing is left
    // at the first call, so there is no wait at all.
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Sleeps no longer than the time left: with a timeout of 50 ms and 49.6 ms gone, the pause is
    // 0.4 ms instead of 1.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, BUSY_LOOK_AGAIN));
    return 1;
}

// Shared by all connections and read without a lock, so set it before other threads use the
// database.
TraceFunction trace_function = nullptr;
void* trace_context = nullptr;

int trace_statement(unsigned, void*, void* statement, void*) {
    // Tested again at each statement because set_trace may have cleared the function after this
    // connection was opened.
    if (trace_function != nullptr) {
        // This is the SQL as it was prepared, with its parameter marks; bound values don't appear
        // in the trace.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        trace_function(trace_context, sql ? sql : "");
    }
    return 0;
}

}  // namespace

// Gives the first obstacle found, the database file before its side files, or none. The message
// names the file without its folder.
std::optional<std::string> unusable_file(const std::string& path) {
#ifndef _WIN32
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (std::optional<std::string> why = unusable_one(path, false)) return name + ": can't be read (" + *why + ")";
    for (std::string_view suffix : SIDE_FILE_SUFFIXES) {
        if (std::optional<std::string> why = unusable_one(path + std::string(suffix), true))
            return name + std::string(suffix) + ": can't be read (" + *why + ")";
    }
#else
    (void)path;
#endif
    return std::nullopt;
}

// Connections opened while no function was set stay untraced, because the engine's hook is
// installed on opening. Those opened under a function follow later changes, since trace_statement
// reads these variables anew.
void set_trace(TraceFunction function, void* context) {
    trace_function = function;
    trace_context = context;
}

Connection::Connection(const std::string& path, int busy_timeout_ms) {
    if (trace_function != nullptr) trace_function(trace_context, "-- open");
    // Must come before the open below, so that this connection's files go through the replaced
    // call as well.
    guard_engine_opens();
    // The empty path (a temporary database) and ":memory:" name no file to examine, and "file:"
    // names are left to the engine.
    if (!path.empty() && path != ":memory:" && !path.starts_with("file:")) {
        if (std::optional<std::string> why = unusable_file(path)) throw Error(SQLITE_CANTOPEN, *why);
    }
    int code = sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        // The engine usually hands out a handle even when opening fails, and it holds the details.
        // Message and code are copied before the close frees them; a null handle leaves just the
        // plain code to describe.
        std::string message = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
        int extended = handle_ ? sqlite3_extended_errcode(handle_) : code;
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw Error(extended, message);
    }
    // From here on results carry the detailed codes, such as SQLITE_CONSTRAINT_UNIQUE and not just
    // SQLITE_CONSTRAINT.
    sqlite3_extended_result_codes(handle_, 1);
    if (trace_function != nullptr) sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, trace_statement, nullptr);
    set_busy_timeout(busy_timeout_ms);
}

Connection::~Connection() { close(); }

// The engine holds the address of the BusyWait as its handler's context. Moving the unique_ptr
// leaves that object where it is, so the handler stays valid. A Statement, however, keeps the
// address of the Connection itself, so don't move a connection while its statements are in use.
Connection::Connection(Connection&& other) noexcept : handle_(other.handle_), busy_(std::move(other.busy_)) {
    other.handle_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Closes the old handle first, while the BusyWait its handler points to still exists; the
        // next lines replace both.
        close();
        handle_ = other.handle_;
        busy_ = std::move(other.busy_);
        other.handle_ = nullptr;
    }
    return *this;
}

void Connection::close() {
    if (handle_ != nullptr) {
        // With statements still open, this form puts off the real closing until the last one is
        // finalized, so a Statement destroyed after close() still releases its handle properly.
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
    }
}

void Connection::set_busy_timeout(int milliseconds) {
    if (handle_ == nullptr) throw Error(SQLITE_MISUSE, "Cannot operate on a closed database.");
    // Created once and then reused, so the address given to the engine stays the same when the
    // timeout changes.
    if (!busy_) busy_ = std::make_unique<BusyWait>();
    // Negative times count as 0, which means giving up at the first lock.
    busy_->milliseconds = std::max(milliseconds, 0);
    sqlite3_busy_handler(handle_, wait_briefly, busy_.get());
}

int Connection::busy_timeout() const { return busy_ ? busy_->milliseconds : 0; }

// Takes the busy handler away for the lifetime of this object, so a locked database is reported at
// once instead of after the timeout.
NoBusyWait::NoBusyWait(sqlite3* handle, BusyWait* wait) : handle_(handle), wait_(wait) {
    sqlite3_busy_handler(handle_, nullptr, nullptr);
}

NoBusyWait::~NoBusyWait() {
    // Puts the same handler and BusyWait back, so the connection must still be open and own that
    // BusyWait when this object ends.
    if (wait_ != nullptr) sqlite3_busy_handler(handle_, wait_briefly, wait_);
}

// Runs one statement to its end and drops the rows it may return. The result is the row count of
// the latest INSERT, UPDATE or DELETE on the connection, so after a statement such as CREATE TABLE
// it still shows an earlier one's count.
int Connection::execute(std::string_view sql, const Values& values) {
    Statement statement(*this, sql);
    statement.bind(values);
    while (statement.step()) {
    }
    return changes();
}

// Runs several statements separated by semicolons, without values. It stops at the first failure,
// and what ran before stays in effect unless the script or the caller opened a transaction and
// rolls it back.
void Connection::execute_script(const std::string& sql) {
    if (handle_ == nullptr) throw Error(SQLITE_MISUSE, "Cannot operate on a closed database.");
    char* message = nullptr;
    int code = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        // The message belongs to the engine's allocator, so it is copied first and then given back
        // with sqlite3_free.
        std::string text = message ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        throw Error(sqlite3_extended_errcode(handle_), text);
    }
}

std::vector<Row> Connection::query(std::string_view sql, const Values& values) {
    Statement statement(*this, sql);
    statement.bind(values);
    return statement.rows();
}

// Steps once, so further rows are not fetched. The row is copied out before the statement is
// finalized on return.
std::optional<Row> Connection::query_one(std::string_view sql, const Values& values) {
    Statement statement(*this, sql);
    statement.bind(values);
    if (!statement.step()) return std::nullopt;
    Row first = statement.row();
    return first;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }

int Connection::changes() const { return sqlite3_changes(handle_); }

// The engine leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, including a
// rollback it makes itself after some errors. A closed connection counts as outside a transaction.
bool Connection::in_transaction() const { return handle_ != nullptr && sqlite3_get_autocommit(handle_) == 0; }

// Ends in a throw on each path, which is why Statement::step has no return after calling it.
void Connection::fail(int code) const {
    if (handle_ == nullptr) throw Error(code, sqlite3_errstr(code));
    // The low eight bits of an extended code are its primary code: 2067 (SQLITE_CONSTRAINT_UNIQUE)
    // has 19 (SQLITE_CONSTRAINT) there. Comparing these bits accepts `code` in either form.
    int extended = sqlite3_extended_errcode(handle_);
    // The connection's error may be stale when the failing call set none.
    if ((extended & 0xff) != (code & 0xff)) throw Error(code, sqlite3_errstr(code));
    throw Error(extended, sqlite3_errmsg(handle_));
}

// Makes a text match itself literally in a LIKE pattern: "50%_a" becomes "50\%\_a". The query must
// say ESCAPE '\', because LIKE has no escape character by default.
std::string escape_like(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char character : text) {
        // The backslash is escaped too; otherwise one in the text would be taken as the escape for
        // the character after it.
        if (character == '\\' || character == '%' || character == '_') escaped += '\\';
        escaped += character;
    }
    return escaped;
}

}  // namespace quelt_local::sqlite
