#include "quelt_local/resources/lazy_re.h"

namespace quelt_local::resources {

const support::Regex& LazyRe::get() const {
    regex_.compile_now();  // compiles only on the first call
    return regex_;
}

}  // namespace quelt_local::resources
