// The hook runner: one `quelt hook <agent>` call from the event on standard
// input to the agent's reply on standard output.
//
// Reading the input and the settings lies outside the time budget; checking
// the payload, the adapter's reading of the call and the decision lie inside
// it. A malformed payload is a plain allow that is counted; an overrun or any
// ordinary failure gets the built-in guards' answer or the fail-safe answer,
// and a failure row; a stood-down product answers allow without settings,
// budget or log.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "quelt_local/adapters/adapters.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/first_guards.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/rules/rules_text.h"
#include "quelt_local/store/store.h"
#include "support/deadline.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view EVENT_KEY = "\"hook_event_name\"";
constexpr std::size_t MAX_EVENT_LETTERS = 40;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Skips white space (as Python's \s reads it) from `position`.
std::size_t skip_white_space(std::string_view text, std::size_t position) {
    while (position < text.size()) {
        std::size_t next = position;
        char32_t code_point = support::decode_utf8(text, next);
        if (!support::is_white_space(code_point)) break;
        position = next;
    }
    return position;
}

// The letters of the first `"hook_event_name" : "<1 to 40 ASCII letters>"` in `text`.
std::optional<std::string> sniff_event(std::string_view text) {
    for (std::size_t at = text.find(EVENT_KEY); at != std::string_view::npos; at = text.find(EVENT_KEY, at + 1)) {
        support::checkpoint();
        std::size_t position = skip_white_space(text, at + EVENT_KEY.size());
        if (position >= text.size() || text[position] != ':') continue;
        position = skip_white_space(text, position + 1);
        if (position >= text.size() || text[position] != '"') continue;
        std::size_t start = ++position;
        while (position < text.size() && ascii_letter(text[position]) && position - start <= MAX_EVENT_LETTERS)
            ++position;
        std::size_t length = position - start;
        if (length == 0 || length > MAX_EVENT_LETTERS || position >= text.size() || text[position] != '"') continue;
        return std::string(text.substr(start, length));
    }
    return std::nullopt;
}

// The payload's "permission_mode" as text; "" when absent or falsy.
std::string permission_mode_of(const support::Json& payload) {
    const support::Json* value = support::find_member(payload, "permission_mode");
    if (value == nullptr || !support::is_truthy(*value)) return "";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return "True";
    return support::python_repr(*value);
}

// Leaves the oversize note of a call about to run before any check starts,
// when one of its tool-input texts is longer than the checks read: a call cut
// short by the budget after that is answered as one too large to check.
void note_long_input(HookCall& call) {
    const support::Json* input = call.tool_input.get();
    if (call.kind != PRE || input == nullptr) return;
    support::for_each_text(*input, [&call](const std::string& text) {
        if (text.size() <= rules::INPUT_SCAN_MAX) return true;
        const std::size_t length = support::code_point_length(text);
        if (length <= rules::INPUT_SCAN_MAX) return true;
        call.input_unchecked = std::to_string(length - rules::INPUT_SCAN_MAX) + " characters past what the checks read";
        return false;
    });
}

const char* kind_name(const std::exception& error) {
    if (dynamic_cast<const InputNotUtf8*>(&error)) return "UnicodeDecodeError";
    if (dynamic_cast<const support::JsonError*>(&error)) return "JSONDecodeError";
    if (dynamic_cast<const config::ConfigError*>(&error)) return "ConfigError";
    if (dynamic_cast<const sqlite::Error*>(&error)) return "DatabaseError";
    if (dynamic_cast<const support::ValueError*>(&error)) return "ValueError";
    if (dynamic_cast<const std::system_error*>(&error)) return "OSError";
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "MemoryError";
    if (dynamic_cast<const std::out_of_range*>(&error)) return "LookupError";
    if (dynamic_cast<const std::runtime_error*>(&error)) return "RuntimeError";
    return "Exception";
}

// Reads the rest of a call the failure cut short, from its payload, so that
// the failure row still says what the call does; none when the call was read
// to its end or not at all.
CallCompleter completer(const adapters::Adapter& adapter, const support::Json* payload,
                        const std::optional<config::Config>& cfg) {
    if (payload == nullptr) return {};
    const config::Config* settings = cfg ? &*cfg : nullptr;
    return [&adapter, payload, settings](HookCall& call) {
        adapter.fill(call, *payload, [settings](std::string_view cwd) { return context_for(cwd, settings); });
    };
}

}  // namespace

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A large payload is copied a few times on its way through the checks. The
// allocator would hand each large block straight back to the kernel when it
// is freed and take a fresh one for the next copy, whose every page then
// faults in again (on a virtual machine a fault costs tens of microseconds):
// a hook process lives for one call, so freed blocks stay in its heap for the
// next copy instead.
void keep_freed_memory() {
    constexpr int LARGEST_MAPPED_THRESHOLD = 32 * 1024 * 1024;  // the most the allocator accepts
    constexpr int NEVER_TRIM = 1024 * 1024 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, LARGEST_MAPPED_THRESHOLD);
    ::mallopt(M_TRIM_THRESHOLD, NEVER_TRIM);
}

std::string read_all(int fd) {
    // Read in pieces through a buffer on the stack: a typical payload is a
    // few hundred bytes, and a large zero-filled string would cost every call
    // its page faults.
    std::string data;
    char piece[16384];
    for (;;) {
        ssize_t got = ::read(fd, piece, sizeof piece);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "reading the hook input");
        }
        if (got == 0) break;
        data.append(piece, static_cast<std::size_t>(got));
    }
    return data;
}

std::string decode_input(std::string bytes) {
    if (std::string_view(bytes).starts_with(BOM)) bytes.erase(0, BOM.size());
    if (!support::is_valid_utf8(bytes)) {
        std::size_t position = 0;
        while (position < bytes.size()) {
            std::size_t next = position;
            if (support::decode_utf8(bytes, next) == U'\uFFFD' &&
                std::string_view(bytes).substr(position, 3) != "\xEF\xBF\xBD")
                break;
            position = next;
        }
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(bytes[position]));
        throw InputNotUtf8("'utf-8' codec can't decode byte " + std::string(byte) + " in position " +
                           std::to_string(position));
    }
    return bytes;
}

void write_reply(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "writing the hook reply");
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

std::string why_of(const std::exception& error) {
    return support::cut_code_points(std::string(kind_name(error)) + ": " + error.what(), WHY_CHARACTERS);
}

const adapters::Adapter& adapter_for(std::string_view agent) {
    if (agent == "claude") return adapters::claude_adapter();
    if (agent == "cursor") return adapters::cursor_adapter();
    if (agent == "codex") return adapters::codex_adapter();
    throw support::ValueError("unknown agent " + support::quoted(agent) + "; expected claude, cursor or codex");
}

resources::Context context_for(std::string_view cwd, const config::Config* cfg) {
    std::string folder(cwd);
    if (folder.empty()) {
        std::error_code error;
        folder = std::filesystem::current_path(error).string();
    }
    return resources::Context(paths::hostname(), folder, paths::home_dir(), cfg ? cfg->aws_account : "",
                              cfg ? cfg->aws_region : "", resources::process_environment());
}

std::optional<HookCall> sniffed_call(const adapters::Adapter& adapter, std::string_view raw) {
    std::string head = support::cut_code_points(raw, SNIFF_CHARACTERS);
    std::optional<std::string> event = sniff_event(head);
    if (!event) return std::nullopt;
    try {
        support::Json payload = support::Json::object();
        payload["hook_event_name"] = *event;
        return adapter.head(payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

support::Json hook_payload(const adapters::Adapter& adapter, std::string_view raw) {
    support::Json value;
    try {
        // The reader has dropped the one byte-order mark allowed; a second is an error.
        if (raw.starts_with(BOM))
            throw support::JsonError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
        value = support::parse_json(raw.empty() ? std::string_view("{}") : raw);
    } catch (const support::JsonError&) {
        if (!sniffed_call(adapter, raw)) throw Malformed();
        throw;
    }
    if (!value.is_object()) throw Malformed();
    const support::Json* event = support::find_member(value, "hook_event_name");
    if (event == nullptr || !event->is_string() || event->get_ref<const std::string&>().empty()) throw Malformed();
    return value;
}

bool open_log(std::optional<store::Store>& store) {
    try {
        store.emplace(std::string(), OPEN_TIMEOUT);
        return false;
    } catch (const std::exception& error) {
        // Another process holding the lock past the waits only costs this call's records.
        if (store::is_locked(error)) throw;
    }
    store.reset();
    store.emplace(std::string(store::IN_MEMORY), OPEN_TIMEOUT);
    warn_broken_log();
    return true;
}

int stood_down(const adapters::Adapter& adapter, int input, int output) {
    std::string raw;
    std::optional<HookCall> call;
    try {
        raw = decode_input(read_all(input));
        support::Json value = support::parse_json(raw.empty() ? std::string_view("{}") : std::string_view(raw));
        if (value.is_object()) call = adapter.head(value);
    } catch (const std::exception&) {
        call.reset();
    }
    if (!call) call = sniffed_call(adapter, raw);
    adapters::Reply reply = adapter.render(call ? &*call : nullptr, Outcome{}, nullptr);
    if (!reply.text.empty()) write_reply(output, reply.text);
    return reply.exit_code;
}

int run(std::string_view agent, int input, int output) {
    const double t0 = monotonic_seconds();
    keep_freed_memory();
    const adapters::Adapter* adapter = nullptr;
    try {
        adapter = &adapter_for(agent);
    } catch (const support::ValueError& error) {
        std::string line = std::string(error.what()) + "\n";
        try {
            write_reply(STDERR_FILENO, line);
        } catch (const std::system_error&) {
            // Nobody reads standard error: the refusal still answers nothing.
        }
        return 0;
    }
    return run_with(*adapter, agent, input, output, t0);
}

int run_with(const adapters::Adapter& chosen, std::string_view agent, int input, int output, double t0) {
    const adapters::Adapter* adapter = &chosen;
    if (farewell::stood_down()) return stood_down(*adapter, input, output);

    std::optional<HookCall> call;
    std::optional<support::Json> payload;
    std::string raw;
    std::size_t raw_size = 0;
    std::optional<config::Config> cfg;
    bool armed = false;
    const support::Json* cut_short = nullptr;  // the payload of a call whose reading has not run to its end
    std::optional<FirstFinding> first;  // what the guards that hold in every mode found on the whole input
    std::optional<Outcome> outcome;
    bool malformed = false;
    bool unrecorded = false;  // the local log could not be opened: no failure row either

    try {
        raw = decode_input(read_all(input));
        raw_size = raw.size();
        try {
            config::CheckedSettings checked = config::load_checked();
            cfg = std::move(checked.config);
            if (!checked.problems.empty()) warn_refused_setting();
        } catch (const config::ConfigError&) {
            cfg.emplace();
            warn_broken_config();
        }
        armed = arm(cfg->budget_ms);
        {
            // The payload is read whole and the guards that hold in every
            // mode look at all of it whatever the budget says (each a few
            // passes over the input): an overrun after them is answered with
            // what they found.
            const support::DeadlineHeld whole;
            payload = hook_payload(*adapter, raw);
            call = adapter->head(*payload);
            first = first_guards(*call, *payload, *cfg);
        }
        // Read as a call: the text is not needed again, and its memory takes the call's copies.
        std::string().swap(raw);
        cut_short = &*payload;
        support::checkpoint();
        const config::Config& settings = *cfg;
        // What the call's steps learn of the file system (repository files and
        // locations, the links of folders) is asked once for the whole call:
        // the reading, the checks, the summary and the scrubbing share it.
        const resources::RepositoryMemoryScope repository;
        const resources::PathMemoryScope links;
        adapter->fill(*call, *payload, [&settings](std::string_view cwd) { return context_for(cwd, &settings); });
        cut_short = nullptr;
        note_long_input(*call);
        support::checkpoint();
        call->permission_mode = permission_mode_of(*payload);
        call->prompt_origin = prompt_origin(*call);
        std::optional<store::Store> store;
        unrecorded = open_log(store);
        try {
            outcome = process(*call, *cfg, *store, t0, first ? &*first : nullptr);
        } catch (...) {
            disarm();
            close_quietly(*store);
            throw;
        }
        disarm();
        close_quietly(*store);
    } catch (const Malformed&) {
        disarm();
        malformed = true;
        outcome = Outcome{};
    } catch (const BudgetExceeded&) {
        if (!outcome) {
            disarm();
            // An input too large to be read in time is decided as one too
            // large to check, even when the overrun came before its reading ended.
            if (raw_size > rules::INPUT_SCAN_MAX && (!call || cut_short != nullptr)) {
                if (!call) call = sniffed_call(*adapter, raw);
                if (call && call->input_unchecked.empty())
                    call->input_unchecked = std::to_string(raw_size) + " bytes of input not read in time";
            }
            std::string why = "over the " + std::to_string(cfg ? cfg->budget_ms : 300) + " ms budget";
            HookCall* known = call ? &*call : nullptr;
            if (known != nullptr && first) outcome = unjudged_refusal(*known, *first, cfg ? &*cfg : nullptr, t0);
            if (!outcome)
                outcome = unparsed_rules(known, payload ? &*payload : nullptr, cfg ? &*cfg : nullptr, agent, t0);
            if (!outcome) outcome = failsafe(known, cfg ? &*cfg : nullptr, why);
            if (!unrecorded)
                log_failure(known, agent, "budget", *outcome, cfg ? &*cfg : nullptr, completer(*adapter, cut_short, cfg));
        }
    } catch (const std::exception& error) {
        disarm();
        if (!outcome) {
            std::string why = why_of(error);
            HookCall* known = call ? &*call : nullptr;
            if (known != nullptr && first) outcome = unjudged_refusal(*known, *first, cfg ? &*cfg : nullptr, t0);
            if (!outcome)
                outcome = unparsed_rules(known, payload ? &*payload : nullptr, cfg ? &*cfg : nullptr, agent, t0);
            if (!outcome) outcome = failsafe(known, cfg ? &*cfg : nullptr, why);
            if (!unrecorded)
                log_failure(known, agent, why, *outcome, cfg ? &*cfg : nullptr, completer(*adapter, cut_short, cfg));
        }
    }
    if (armed) disarm();

    if (malformed)
        count_malformed();
    else if (!call)
        call = sniffed_call(*adapter, raw);
    adapters::Reply reply = adapter->render(call ? &*call : nullptr, *outcome, cfg ? &*cfg : nullptr);
    if (!reply.text.empty()) write_reply(output, reply.text);
    return reply.exit_code;
}

}  // namespace quelt_local::hook
