// One owning type for each kind of Win32 handle, in the manner of WIL's resource.h: each closes
// its handle with the one call that kind needs, once, on every path. The program and the tests'
// Win32 helpers use these and no others.
#pragma once

#include <windows.h>

#include <utility>

namespace capsremap {

// Owns one value of a handle kind described by Traits: its type, the value it holds when it holds
// none, which values count as none (a kernel handle has two: NULL and INVALID_HANDLE_VALUE, and
// calls return either on failure), and the call that releases it.
template <typename Traits>
class unique_any {
public:
    using Pointer = typename Traits::Type;

    unique_any() noexcept = default;
    explicit unique_any(Pointer value) noexcept : value_(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~unique_any() { reset(); }

    [[nodiscard]] Pointer get() const noexcept { return value_; }
    [[nodiscard]] explicit operator bool() const noexcept { return !Traits::is_none(value_); }

    void reset(Pointer value = Traits::none()) noexcept {
        if (*this) {
            Traits::close(value_);
        }
        value_ = value;
    }

    [[nodiscard]] Pointer release() noexcept { return std::exchange(value_, Traits::none()); }

    // For a call that hands the handle back through a pointer: what was held is released first.
    [[nodiscard]] Pointer* put() noexcept {
        reset();
        return &value_;
    }

private:
    Pointer value_ = Traits::none();
};

namespace handle_traits {

// A kind whose one "none" is its null value.
template <typename T>
struct NullIsNone {
    using Type = T;
    static Type none() noexcept { return nullptr; }
    static bool is_none(Type value) noexcept { return value == nullptr; }
};

// Kernel handles: most calls fail with NULL (CreateProcessW's, OpenProcess, CreateEventW...),
// CreateFileW and a few others with INVALID_HANDLE_VALUE; either is no handle.
struct KernelHandle {
    using Type = HANDLE;
    static bool is_none(Type value) noexcept { return value == nullptr || value == INVALID_HANDLE_VALUE; }
    static void close(Type handle) noexcept { CloseHandle(handle); }
};

struct Kernel : KernelHandle {  // processes, threads, tokens, pipes, events: held as NULL when none
    static Type none() noexcept { return nullptr; }
};

struct File : KernelHandle {  // CreateFileW's handles: held as INVALID_HANDLE_VALUE when none
    static Type none() noexcept { return INVALID_HANDLE_VALUE; }
};

struct Hkey : NullIsNone<HKEY> {
    static void close(Type key) noexcept { RegCloseKey(key); }
};

template <typename T>
struct Hlocal : NullIsNone<T*> {  // memory the system allocated for the caller (FormatMessageW, the SDDL calls)
    static void close(T* memory) noexcept { LocalFree(memory); }
};

struct Hmodule : NullIsNone<HMODULE> {
    static void close(Type module) noexcept { FreeLibrary(module); }
};

}  // namespace handle_traits

using unique_handle = unique_any<handle_traits::Kernel>;
using unique_file = unique_any<handle_traits::File>;
using unique_hkey = unique_any<handle_traits::Hkey>;
template <typename T = void>
using unique_hlocal = unique_any<handle_traits::Hlocal<T>>;
using unique_hmodule = unique_any<handle_traits::Hmodule>;

// What CreateProcessW hands back: the process and its first thread, the thread released first.
struct unique_process_information {
    unique_handle process;
    unique_handle thread;  // declared last, so destroyed first
    DWORD process_id = 0;

    unique_process_information() noexcept = default;
    explicit unique_process_information(const PROCESS_INFORMATION& started) noexcept
        : process(started.hProcess), thread(started.hThread), process_id(started.dwProcessId) {}
};

}  // namespace capsremap
