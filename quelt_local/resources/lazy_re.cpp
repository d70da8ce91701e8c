#include "quelt_local/resources/lazy_re.h"

namespace quelt_local::resources {

const support::Regex& LazyRe::get() const {
    if (!compiled_.load(std::memory_order_acquire)) {
        regex_.compile_now();
        compiled_.store(true, std::memory_order_release);
    }
    return regex_;
}

}  // namespace quelt_local::resources
