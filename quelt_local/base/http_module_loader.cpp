// Loading the HTTP module carried inside the program (see http_module.h): its
// bytes are written once to an anonymous memory file, which the dynamic loader
// then opens like any shared library, so the program stays one file.
#include "quelt_local/base/http_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

// The module's bytes, placed in the program's read-only data at build time.
// They are only read when the module is loaded, so a process that never
// loads it never touches their pages.
#define QUELT_HTTP_MODULE_ASM_INNER(file)                                   \
    asm(".section .rodata.quelt_http_module,\"a\",@progbits\n"              \
        ".balign 64\n"                                                      \
        ".globl quelt_http_module_bytes\n"                                  \
        "quelt_http_module_bytes:\n"                                        \
        ".incbin \"" file "\"\n"                                            \
        ".globl quelt_http_module_bytes_end\n"                              \
        "quelt_http_module_bytes_end:\n"                                    \
        ".previous\n")
QUELT_HTTP_MODULE_ASM_INNER(QUELT_HTTP_MODULE_FILE);

extern "C" const char quelt_http_module_bytes[];
extern "C" const char quelt_http_module_bytes_end[];

namespace quelt_local::http_module {
namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Writes the module to an anonymous memory file and loads it from there.
const Module* load() {
    const std::string problem = "the HTTP module cannot be loaded";
    int descriptor = ::memfd_create("quelt-http-module", MFD_CLOEXEC);
    if (descriptor < 0) throw std::runtime_error(problem + " (" + system_error("memfd_create") + ")");
    const char* next = quelt_http_module_bytes;
    while (next < quelt_http_module_bytes_end) {
        ssize_t written = ::write(descriptor, next, static_cast<std::size_t>(quelt_http_module_bytes_end - next));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            std::string why = system_error("write");
            ::close(descriptor);
            throw std::runtime_error(problem + " (" + why + ")");
        }
        next += written;
    }
    // The loader keeps its own mapping of the file: the descriptor can go.
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(descriptor);
    if (library == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error(problem + " (" + (why != nullptr ? why : "unknown error") + ")");
    }
    using Entry = const Module* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, MODULE_ENTRY));
    const Module* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr || table->interface_version != INTERFACE_VERSION) {
        throw std::runtime_error(problem + " (it is not this program's module)");
    }
    return table;
}

}  // namespace

const Module& module() {
    // A failed load is tried again by the next caller.
    static const Module* loaded = nullptr;
    static std::mutex guard;
    std::lock_guard<std::mutex> hold(guard);
    if (loaded == nullptr) loaded = load();
    return *loaded;
}

}  // namespace quelt_local::http_module
