#include "platform/console.h"

namespace capsremap {

std::optional<std::string> LineReader::read_line() {
    std::size_t scanned = 0;
    for (;;) {
        if (const std::size_t end = pending_.find('\n', scanned); end != std::string::npos) {
            const std::size_t length = (end > 0 && pending_[end - 1] == '\r') ? end - 1 : end;
            std::string line = pending_.substr(0, length);
            pending_.erase(0, end + 1);
            return line;
        }
        scanned = pending_.size();
        if (ended_ || !fill_(pending_)) {
            ended_ = true;
            if (pending_.empty()) {
                return std::nullopt;
            }
            std::string line;
            line.swap(pending_);
            return line;
        }
    }
}

}  // namespace capsremap
