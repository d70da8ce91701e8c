// The loopback hand-off: a small HTTP server on 127.0.0.1 that takes the
// browser's approval proof during a login.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quelt_local/account/account.h"
#include "quelt_local/base/http_module.h"
#include "support/text.h"
#include "support/url.h"

#ifdef __linux__
#include <pthread.h>
#endif

namespace quelt_local::account {

namespace {

constexpr std::size_t PROOF_SHORTEST = 20;
constexpr std::size_t PROOF_LONGEST = 200;

// The first non-empty value of `name` in a query, read as Python's parse_qs
// reads it: pairs split at "&", a pair without "=" or with an empty value
// skipped, "+" and percent escapes decoded.
std::string first_query_value(std::string_view query, std::string_view name) {
    for (const std::string& pair : support::split(query, "&")) {
        std::size_t equals = pair.find('=');
        if (equals == std::string::npos || equals + 1 == pair.size()) continue;
        std::string key = support::unquote(support::replace_all(pair.substr(0, equals), "+", " "));
        if (key != name) continue;
        return support::unquote(support::replace_all(pair.substr(equals + 1), "+", " "));
    }
    return {};
}

}  // namespace

bool valid_proof(std::string_view proof) {
    if (proof.size() < PROOF_SHORTEST || proof.size() > PROOF_LONGEST) return false;
    for (char c : proof) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-';
        if (!allowed) return false;
    }
    return true;
}

// What the serving thread and the login share; the serving thread keeps it
// alive until it ends, also after close() stopped waiting for it.
struct Handoff::State {
    mutable std::mutex lock;
    std::optional<std::string> proof;
    std::string done_url;

    std::unique_ptr<http_module::LoopbackServer> server;
    std::thread thread;
    std::mutex ended_lock;
    std::condition_variable ended_signal;
    bool ended = false;
    bool closed = false;

    void answer(const http_module::ServedRequest& request, http_module::ServedReply& response) {
        if (request.method != "GET") {
            response.status = 501;
            response.content = "Unsupported method";
            response.content_type = "text/plain";
            return;
        }
        std::string path;
        std::string proof_text;
        try {
            support::SplitResult parts = support::urlsplit(request.target);
            path = parts.path;
            proof_text = first_query_value(parts.query, "proof");
        } catch (const std::exception&) {
            path.clear();
        }
        if (path != HANDOFF_PATH || !valid_proof(proof_text)) {
            response.status = 404;
            return;
        }
        std::string location;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!proof) proof = proof_text;
            location = done_url.empty() ? "about:blank" : done_url;
        }
        response.status = 303;
        response.headers = {{"Location", location}, {"Cache-Control", "no-store"}};
    }
};

Handoff::Handoff() : state_(std::make_shared<State>()) {
    State& state = *state_;
    const auto seconds = static_cast<time_t>(HANDOFF_TIMEOUT);
    http_module::ServerSettings settings;
    settings.read_timeout_seconds = seconds;
    settings.write_timeout_seconds = seconds;
    settings.keep_alive_timeout_seconds = seconds;
    settings.keep_alive_max_count = 1;
    state.server = http_module::loopback_server(
        [&state](const http_module::ServedRequest& request, http_module::ServedReply& response) {
            state.answer(request, response);
        },
        settings);
    port_ = state.server->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not listen on 127.0.0.1");
    std::shared_ptr<State> shared = state_;
    state.thread = std::thread([shared] {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "quelt-handoff");
#endif
        try {
            shared->server->listen_after_bind();
        } catch (...) {
            // The listener is optional; a failure only ends it.
        }
        std::lock_guard<std::mutex> guard(shared->ended_lock);
        shared->ended = true;
        shared->ended_signal.notify_all();
    });
}

Handoff::~Handoff() { close(); }

std::optional<std::string> Handoff::proof() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->proof;
}

std::string Handoff::done_url() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->done_url;
}

void Handoff::set_done_url(const std::string& url) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->done_url = url;
}

void Handoff::close() noexcept {
    State& state = *state_;
    try {
        std::unique_lock<std::mutex> guard(state.ended_lock);
        if (state.closed) return;
        state.closed = true;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(HANDOFF_TIMEOUT);
        // The serving loop may not have started yet when the first stop comes: ask again until it ends.
        while (!state.ended && std::chrono::steady_clock::now() < deadline) {
            guard.unlock();
            state.server->stop();
            guard.lock();
            state.ended_signal.wait_for(guard, std::chrono::milliseconds(20), [&] { return state.ended; });
        }
        bool ended = state.ended;
        guard.unlock();
        if (ended) {
            state.thread.join();
        } else {
            state.thread.detach();
        }
    } catch (...) {
        // Closing never fails the login.
    }
}

std::unique_ptr<Handoff> listen() {
    try {
        return std::make_unique<Handoff>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace quelt_local::account
