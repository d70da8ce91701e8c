// The write proxy's batches, the holder and the recording frame.
#include "quelt_local/hook/recording.h"

#include <exception>

namespace quelt_local::hook {

// ---- Batches --------------------------------------------------------------------------------

Batch::Batch(Writer& writer)
    : writer_(&writer), uncaught_(std::uncaught_exceptions()), outermost_(writer.depth_ == 0) {
    if (outermost_) {
        // Through the proxy: skipped once it has failed, and a lock not had in
        // time makes it fail. The body runs either way.
        began_ = writer(&store::Store::begin).value_or(false);
    }
    ++writer.depth_;
}

Batch::~Batch() { leave(std::uncaught_exceptions() > uncaught_); }

void Batch::leave(bool failed) noexcept {
    if (left_) return;
    left_ = true;
    Writer& writer = *writer_;
    if (failed) writer.ok_ = false;
    if (!outermost_) {
        --writer.depth_;
        return;
    }
    writer.depth_ = 0;
    if (!began_) return;
    // Straight on the connection: ending a transaction takes no time-out switch.
    sqlite::Connection& db = writer.store_->db;
    try {
        db.execute(writer.ok_ ? "COMMIT" : "ROLLBACK");
    } catch (...) {
        writer.ok_ = false;
        try {
            db.execute("ROLLBACK");
        } catch (...) {
            // The transaction is gone already, or the connection is: nothing more to undo.
        }
    }
}

// ---- The holder and the frame -------------------------------------------------------------

Held::~Held() { close(std::uncaught_exceptions() > uncaught_); }

Batch& Held::enter(Writer& writer) {
    guards_.push_back(std::make_unique<Batch>(writer));
    return *guards_.back();
}

void Held::close(bool failed) noexcept {
    while (!guards_.empty()) {
        guards_.back()->leave(failed);
        guards_.pop_back();
    }
}

Outcome frame(HookCall& call, const config::Config& cfg, store::Store& store, double t0, const Pipeline& pipeline) {
    Writer write(store);
    Held held;
    Outcome outcome;
    try {
        outcome = pipeline(call, cfg, write, t0, held);
    } catch (...) {
        held.close(true);
        throw;
    }
    held.close(false);
    return outcome;
}

}  // namespace quelt_local::hook
