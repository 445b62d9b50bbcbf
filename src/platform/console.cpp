#include "platform/console.h"

#include <algorithm>
#include <cstdint>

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

namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
constexpr std::string_view UTF16LE_MARK = "\xFF\xFE";

// `head` could still become `mark` with more bytes.
bool may_become(std::string_view head, std::string_view mark) {
    return head.size() < mark.size() && mark.starts_with(head);
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0U | (code_point >> 6U));
        out += static_cast<char>(0x80U | (code_point & 0x3FU));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0U | (code_point >> 12U));
        out += static_cast<char>(0x80U | ((code_point >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (code_point & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | (code_point >> 18U));
        out += static_cast<char>(0x80U | ((code_point >> 12U) & 0x3FU));
        out += static_cast<char>(0x80U | ((code_point >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (code_point & 0x3FU));
    }
}

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

}  // namespace

bool RedirectedInput::operator()(std::string& pending) {
    for (;;) {
        // One buffer for every read: a line of any length is read in bounded memory, without an
        // allocation per read.
        std::string& chunk = chunk_;
        chunk.clear();
        const bool more = raw_(chunk);
        if (encoding_ == Encoding::unknown) {
            head_ += chunk;
            if (head_.starts_with(UTF8_MARK)) {
                encoding_ = Encoding::bytes;
                head_.erase(0, UTF8_MARK.size());
            } else if (head_.starts_with(UTF16LE_MARK)) {
                encoding_ = Encoding::utf16le;
                head_.erase(0, UTF16LE_MARK.size());
            } else if (more && (may_become(head_, UTF8_MARK) || may_become(head_, UTF16LE_MARK))) {
                continue;  // too few bytes yet to tell
            } else {
                encoding_ = Encoding::bytes;
            }
            chunk.swap(head_);
            head_.clear();
        }
        const std::size_t before = pending.size();
        if (encoding_ == Encoding::utf16le) {
            decode_utf16le(chunk, pending, !more);
        } else {
            pending += chunk;
        }
        // A read that gave only the mark, or half a character, is no input yet.
        if (!more || pending.size() > before) {
            return more;
        }
    }
}

void RedirectedInput::decode_utf16le(std::string_view bytes, std::string& pending, bool at_end) {
    carry_.append(bytes);
    std::size_t at = 0;
    const auto unit_at = [this](std::size_t index) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(carry_[index]) |
                                          (static_cast<unsigned char>(carry_[index + 1]) << 8U));
    };
    while (carry_.size() - at >= 2) {
        const std::uint32_t unit = unit_at(at);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (carry_.size() - at < 4) {
                break;  // its second half comes with the next read
            }
            const std::uint32_t low = unit_at(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(pending, 0x10000 + ((unit - 0xD800) << 10U) + (low - 0xDC00));
                at += 4;
                continue;
            }
            append_utf8(pending, REPLACEMENT);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(pending, REPLACEMENT);
        } else {
            append_utf8(pending, unit);
        }
        at += 2;
    }
    carry_.erase(0, at);
    if (at_end && !carry_.empty()) {
        append_utf8(pending, REPLACEMENT);  // the stream ended inside a character
        carry_.clear();
    }
}

}  // namespace capsremap
