// Exceptions in the static program: unwind tables found by binary search.
//
// The start-up code of a static program registers the program's unwind
// tables with the C++ runtime, which then, at the first exception, sorts every
// one of the program's tens of thousands of entries (tens of millions of
// instructions and some 70 pages of memory: 10 ms and more). The link
// (CMakeLists.txt) routes that registration here, where it does nothing, and
// asks the linker for the sorted table (--eh-frame-hdr), which the runtime
// then searches through the program's headers like any dynamically linked
// program's.

extern "C" void __wrap___register_frame_info(const void*, void*) {}
extern "C" void* __wrap___deregister_frame_info(const void*) { return nullptr; }
