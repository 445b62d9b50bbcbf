#include <cerrno>
#include <unistd.h>

#include "platform/console.h"

namespace capsremap {
namespace {

// Plain UTF-8 on file descriptors 0 and 1; input read as Windows reads a redirected stream.
class PosixConsole final : public Console {
public:
    void write(std::string_view text) override {
        while (!text.empty()) {
            const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return;  // nowhere left to report it
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    std::optional<std::string> read_line() override { return reader_.read_line(); }

private:
    LineReader reader_{RedirectedInput{[](std::string& pending) {
        char chunk[256];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }}};
};

}  // namespace

Console& system_console() {
    static PosixConsole console;
    return console;
}

}  // namespace capsremap
