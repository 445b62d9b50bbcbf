// The registry calls that capsremap makes, behind one interface, so that the
// scan-code map operations run the same against Windows, the Linux stand-in and
// test fakes.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace capsremap {

enum class ErrorClass { access_denied, not_found, other };

// A failed registry call. The description is plain text for the user, never a format string.
class RegistryError : public std::exception {
public:
    RegistryError(ErrorClass error_class, std::string description)
        : class_(error_class), description_(std::move(description)) {}

    [[nodiscard]] ErrorClass error_class() const noexcept { return class_; }
    [[nodiscard]] const std::string& description() const noexcept { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

private:
    ErrorClass class_;
    std::string description_;
};

enum class KeyHandle : std::uintptr_t {};

// Every call throws RegistryError on failure. Paths and names are UTF-8.
class Registry {
public:
    virtual ~Registry() = default;

    // HKEY_LOCAL_MACHINE of this computer.
    virtual KeyHandle connect_local_machine() = 0;
    // `path` is a backslash-separated subkey of `parent`, opened with write access.
    virtual KeyHandle open_key_for_write(KeyHandle parent, std::string_view path) = 0;
    // Creates or replaces the value as REG_BINARY.
    virtual void set_binary_value(KeyHandle key, std::string_view name, std::span<const std::uint8_t> data) = 0;
    virtual void delete_value(KeyHandle key, std::string_view name) = 0;
    // The handle is gone afterwards, whether or not the call succeeded.
    virtual void close_key(KeyHandle key) = 0;
};

// Owns one open key. close() reports a failure; the destructor, on paths that
// already failed, closes quietly.
class unique_key {
public:
    unique_key(Registry& registry, KeyHandle handle) : registry_(&registry), handle_(handle) {}
    unique_key(const unique_key&) = delete;
    unique_key& operator=(const unique_key&) = delete;
    unique_key(unique_key&&) = delete;
    unique_key& operator=(unique_key&&) = delete;
    ~unique_key() {
        if (open_) {
            try {
                registry_->close_key(handle_);
            } catch (const RegistryError&) {  // NOLINT(bugprone-empty-catch): the first failure is the one reported
            }
        }
    }

    [[nodiscard]] KeyHandle get() const noexcept { return handle_; }

    void close() {
        open_ = false;
        registry_->close_key(handle_);
    }

private:
    Registry* registry_;
    KeyHandle handle_;
    bool open_ = true;
};

// The registry of this machine: the real one on Windows, a folder elsewhere.
Registry& system_registry();

}  // namespace capsremap
