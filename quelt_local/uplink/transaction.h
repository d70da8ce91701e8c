#pragma once
// One immediate write transaction of the local log, rolled back unless committed.

#include "quelt_local/store/store.h"

namespace quelt_local::uplink {

class WriteTransaction {
public:
    // Starts an immediate transaction (the store's write lock, waited for up
    // to its write time-out); a database error when it cannot be had.
    explicit WriteTransaction(store::Store& store) : store_(store) { store_.begin(); }
    // Rolls the transaction back unless commit() ran; the failure that ends
    // the block passes on unchanged.
    ~WriteTransaction() {
        if (open_) {
            try {
                store_.db.execute("ROLLBACK");
            } catch (...) {
            }
        }
    }
    void commit() {
        store_.db.execute("COMMIT");
        open_ = false;
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

private:
    store::Store& store_;
    bool open_ = true;
};

}  // namespace quelt_local::uplink
