/*
 * Names the kind of a captured exception by rethrowing it and letting the handlers match its
 * dynamic type. They are tried from top to bottom, so the classes derived from std::logic_error
 * and std::runtime_error must stand above those two, or the general name would win.
 */
#include "support/errors.h"

#include <new>

#include "support/regex.h"

namespace support {

std::string failure_kind(const std::exception_ptr& failure) {
    try {
        // The pointer must hold an exception, since rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const RegexError&) {
        return "RegexError";
    } catch (const std::invalid_argument&) {
        return "ValueError";
    } catch (const std::domain_error&) {
        return "ValueError";
    } catch (const std::out_of_range&) {
        return "IndexError";
    } catch (const std::length_error&) {
        return "MemoryError";
    } catch (const std::bad_alloc&) {
        return "MemoryError";
    } catch (const std::overflow_error&) {
        return "OverflowError";
    } catch (const std::underflow_error&) {
        return "OverflowError";
    } catch (const std::range_error&) {
        return "OverflowError";
    } catch (const std::logic_error&) {
        return "RuntimeError";
    } catch (const std::runtime_error&) {
        return "RuntimeError";
    } catch (...) {
        return "Exception";
    }
}

}  // namespace support
