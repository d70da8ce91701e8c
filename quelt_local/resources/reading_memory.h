#pragma once
// What one reading of a command line remembers of the file system, so that a
// line of many stages asks it once: held for the length of the reading (the
// shell-command entry holds it). The outermost scope on a thread makes the
// memory and drops it when it ends, however it ends; inner scopes use it and
// change nothing. Outside any scope there is no memory and every question is
// asked anew.
//
// A module keeps its own kind of memory: it declares the scope with
// "extern template class ReadingMemory<Kind>;" in its header and instantiates
// it in its source, where Kind is complete.

namespace quelt_local::resources {

template <typename Memory>
class ReadingMemory {
public:
    ReadingMemory();
    ~ReadingMemory();
    ReadingMemory(const ReadingMemory&) = delete;
    ReadingMemory& operator=(const ReadingMemory&) = delete;

    // The memory of the reading in progress on this thread, or nullptr.
    static Memory* active();

private:
    static Memory*& held();

    bool outermost_;
};

template <typename Memory>
ReadingMemory<Memory>::ReadingMemory() : outermost_(held() == nullptr) {
    if (outermost_) held() = new Memory();
}

template <typename Memory>
ReadingMemory<Memory>::~ReadingMemory() {
    if (!outermost_) return;
    delete held();
    held() = nullptr;
}

template <typename Memory>
Memory* ReadingMemory<Memory>::active() {
    return held();
}

template <typename Memory>
Memory*& ReadingMemory<Memory>::held() {
    thread_local Memory* memory = nullptr;
    return memory;
}

}  // namespace quelt_local::resources
