#include "platform/console.h"

#include <algorithm>

namespace capsremap {

std::optional<std::string> LineReader::read_line() {
    std::size_t scanned = 0;
    for (;;) {
        if (const std::size_t end = pending_.find('\n', scanned); end != std::string::npos) {
            const std::size_t length = (end > 0 && pending_[end - 1] == '\r') ? end - 1 : end;
            std::string line = pending_.substr(0, std::min(length, MAX_LINE_BYTES));
            pending_.erase(0, end + 1);
            return line;
        }
        // No line ending yet: what lies past the limit is never part of an answer.
        if (pending_.size() > MAX_LINE_BYTES) {
            pending_.resize(MAX_LINE_BYTES);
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
