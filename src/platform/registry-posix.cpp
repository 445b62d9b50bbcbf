// The registry stand-in for Linux: a folder holds the hive. HKEY_LOCAL_MACHINE is its
// subfolder of that name, a key is a folder (its path split at the backslashes) and a
// value is a file in its key's folder that holds exactly the value's bytes. A key
// handle is an open directory descriptor.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/registry.h"

namespace capsremap {
namespace {

constexpr const char* REGISTRY_DIR_VARIABLE = "CAPSREMAP_REGISTRY_DIR";
constexpr const char* DEFAULT_REGISTRY_DIR = "/var/lib/capsremap/registry";
constexpr const char* LOCAL_MACHINE = "HKEY_LOCAL_MACHINE";
// Every Windows system has this key; a new hive starts with it.
constexpr const char* NEW_HIVE_KEY = "SYSTEM/CurrentControlSet/Control/Keyboard Layout";

class unique_fd {
public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

RegistryError error_from_errno(int error) {
    ErrorClass error_class = ErrorClass::other;
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        error_class = ErrorClass::access_denied;
        break;
    case ENOENT:
    case ENOTDIR:
        error_class = ErrorClass::not_found;
        break;
    default:
        break;
    }
    const char* text = ::strerrordesc_np(error);
    const char* name = ::strerrorname_np(error);
    std::string description = text != nullptr ? text : "Unknown error";
    description += " (";
    description += name != nullptr ? name : std::to_string(error);
    description += ")";
    return {error_class, std::move(description)};
}

[[noreturn]] void throw_errno() { throw error_from_errno(errno); }

int descriptor(KeyHandle handle) { return static_cast<int>(static_cast<std::uintptr_t>(handle)); }

KeyHandle handle_of(unique_fd fd) { return static_cast<KeyHandle>(static_cast<std::uintptr_t>(fd.release())); }

// A key or value name must stay one entry inside its folder.
void check_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw RegistryError(ErrorClass::other, "Invalid name: " + std::string(name));
    }
}

void make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            throw_errno();
        }
        if (slash == std::string::npos) {
            return;
        }
    }
}

// Built aside and renamed into place, so a hive never exists half made.
void create_hive(const std::string& local_machine) {
    const std::string draft = local_machine + ".new." + std::to_string(::getpid());
    std::string deepest = draft + "/" + NEW_HIVE_KEY;
    make_folders(deepest);
    if (::rename(draft.c_str(), local_machine.c_str()) == 0) {
        return;
    }
    const int error = errno;
    // Another run made the hive first: keep theirs and take our draft away, deepest folder first.
    for (; deepest.size() >= draft.size(); deepest.erase(deepest.rfind('/'))) {
        ::rmdir(deepest.c_str());
    }
    if (error != EEXIST && error != ENOTEMPTY) {
        throw error_from_errno(error);
    }
}

class FolderRegistry final : public Registry {
public:
    KeyHandle connect_local_machine() override {
        const char* configured = std::getenv(REGISTRY_DIR_VARIABLE);
        const std::string folder = configured != nullptr && *configured != '\0' ? configured : DEFAULT_REGISTRY_DIR;
        const std::string local_machine = folder + "/" + LOCAL_MACHINE;
        unique_fd root{::open(local_machine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (!root && errno == ENOENT) {
            make_folders(folder);
            create_hive(local_machine);
            root = unique_fd{::open(local_machine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        }
        if (!root) {
            throw_errno();
        }
        return handle_of(std::move(root));
    }

    KeyHandle open_key_for_write(KeyHandle parent, std::string_view path) override {
        unique_fd key;
        int at = descriptor(parent);
        for (std::size_t start = 0;;) {
            const std::size_t end = path.find('\\', start);
            const std::string_view part = path.substr(start, end - start);
            check_name(part);
            key = unique_fd{::openat(at, std::string(part).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
            if (!key) {
                throw_errno();
            }
            at = key.get();
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
        // Write access is checked when the key is opened, as Windows does for KEY_WRITE.
        if (::faccessat(key.get(), ".", W_OK, AT_EACCESS) != 0) {
            throw_errno();
        }
        return handle_of(std::move(key));
    }

    void set_binary_value(KeyHandle key, std::string_view name, std::span<const std::uint8_t> data) override {
        check_name(name);
        const int folder = descriptor(key);
        const std::string target{name};
        // Written aside, flushed, and renamed over the old value: a reader, even after a crash, sees the
        // old bytes or the new, never a part. The rename itself reaches the disk lazily, as
        // RegSetValueEx's changes do on Windows.
        const std::string draft = "." + target + ".new." + std::to_string(::getpid());
        unique_fd file{::openat(folder, draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
        if (!file) {
            throw_errno();
        }
        try {
            write_all(file.get(), data);
            if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
                throw_errno();
            }
            if (::renameat(folder, draft.c_str(), folder, target.c_str()) != 0) {
                throw_errno();
            }
        } catch (const RegistryError&) {
            ::unlinkat(folder, draft.c_str(), 0);
            throw;
        }
    }

    void delete_value(KeyHandle key, std::string_view name) override {
        check_name(name);
        if (::unlinkat(descriptor(key), std::string(name).c_str(), 0) != 0) {
            throw_errno();
        }
    }

    void close_key(KeyHandle key) override {
        // Linux releases the descriptor even when close reports an error.
        if (::close(descriptor(key)) != 0) {
            throw_errno();
        }
    }

private:
    static void write_all(int fd, std::span<const std::uint8_t> data) {
        while (!data.empty()) {
            const ssize_t written = ::write(fd, data.data(), data.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                throw_errno();
            }
            data = data.subspan(static_cast<std::size_t>(written));
        }
    }
};

}  // namespace

Registry& system_registry() {
    static FolderRegistry registry;
    return registry;
}

}  // namespace capsremap
