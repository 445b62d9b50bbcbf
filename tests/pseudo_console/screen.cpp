#include "screen.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace capsremap::testing {

namespace {

// The second cell of a wide character.
constexpr char32_t WIDE_TAIL = 0xFFFFFFFF;

// East Asian wide characters take two cells, as the console host counts them.
bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void Screen::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        byte(static_cast<unsigned char>(data[i]));
    }
}

std::vector<std::string> Screen::lines() const {
    std::vector<std::string> out(history_.begin(), history_.end());
    for (const auto& row : rows_) {
        out.push_back(text_of(row));
    }
    while (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

// A row as UTF-8, without the second cells of wide characters and without trailing blanks.
std::string Screen::text_of(const Row& row) {
    std::string line;
    for (const char32_t c : row) {
        if (c != WIDE_TAIL) {
            append_utf8(line, c == 0 ? U' ' : c);
        }
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

void Screen::byte(unsigned char b) {
    raw_ += b == 0x1B ? '^' : static_cast<char>(b);
    if (pending_ > 0) {
        if ((b & 0xC0) == 0x80) {
            code_ = (code_ << 6) | (b & 0x3F);
            if (--pending_ == 0) {
                put(code_);
            }
            return;
        }
        pending_ = 0;
        put(0xFFFD);
    }
    switch (state_) {
    case State::escape:
        state_ = b == '[' ? State::csi : b == ']' ? State::osc : State::text;
        params_.clear();
        return;
    case State::csi:
        if (b >= 0x40 && b <= 0x7E) {
            csi(static_cast<char>(b));
            state_ = State::text;
        } else {
            params_ += static_cast<char>(b);
        }
        return;
    case State::osc:
        state_ = b == 0x07 ? State::text : b == 0x1B ? State::osc_escape : State::osc;
        return;
    case State::osc_escape:
        state_ = State::text;
        return;
    case State::text:
        break;
    }
    if (b == 0x1B) {
        state_ = State::escape;
    } else if (b == '\r') {
        column_ = 0;
    } else if (b == '\n') {
        line_feed();
    } else if (b == '\b') {
        column_ = std::max(0, std::min(column_, WIDTH - 1) - 1);
    } else if (b >= 0xF0) {
        code_ = b & 0x07U;
        pending_ = 3;
    } else if (b >= 0xE0) {
        code_ = b & 0x0FU;
        pending_ = 2;
    } else if (b >= 0xC0) {
        code_ = b & 0x1FU;
        pending_ = 1;
    } else if (b >= 0x20 && b != 0x7F) {
        put(b);
    }
}

int Screen::param(std::size_t index, int fallback) const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = params_.find(';', start);
        if (start == std::string::npos) {
            return fallback;
        }
        ++start;
    }
    int value = 0;
    std::from_chars(params_.data() + start, params_.data() + params_.size(), value);
    return value == 0 ? fallback : value;
}

// Clears the cells [from, to) of a row, bounded by the row.
void Screen::erase(int row, int from, int to) {
    auto& cells = rows_[static_cast<std::size_t>(row)];
    from = std::clamp(from, 0, WIDTH);
    to = std::clamp(to, from, WIDTH);
    std::fill(cells.begin() + from, cells.begin() + to, U'\0');
}

void Screen::csi(char final) {
    if (params_.find('?') != std::string::npos) {
        return;  // private modes: the cursor shown or hidden
    }
    // After the last cell of a row the cursor still stands on that cell until the next character.
    const int at = std::min(column_, WIDTH - 1);
    switch (final) {
    case 'H':
    case 'f':
        row_ = std::clamp(param(0, 1) - 1, 0, HEIGHT - 1);
        column_ = std::clamp(param(1, 1) - 1, 0, WIDTH - 1);
        break;
    case 'G':
        column_ = std::clamp(param(0, 1) - 1, 0, WIDTH - 1);
        break;
    case 'A':
        row_ = std::max(0, row_ - param(0, 1));
        break;
    case 'B':
        row_ = std::min(HEIGHT - 1, row_ + param(0, 1));
        break;
    case 'C':
        column_ = std::min(WIDTH - 1, at + param(0, 1));
        break;
    case 'D':
        column_ = std::max(0, at - param(0, 1));
        break;
    case 'K':  // erase in line: 0 from the cursor on, 1 up to and with the cursor, 2 all
        switch (param(0, 0)) {
        case 0:
            erase(row_, at, WIDTH);
            break;
        case 1:
            erase(row_, 0, at + 1);
            break;
        default:
            erase(row_, 0, WIDTH);
            break;
        }
        break;
    case 'J': {  // erase in display: 0 from the cursor on, 1 up to and with the cursor, 2 and 3 all
        const int mode = param(0, 0);
        for (int r = 0; r < HEIGHT; ++r) {
            if (mode >= 2 || (mode == 0 && r > row_) || (mode == 1 && r < row_)) {
                erase(r, 0, WIDTH);
            }
        }
        if (mode == 0) {
            erase(row_, at, WIDTH);
        } else if (mode == 1) {
            erase(row_, 0, at + 1);
        }
        break;
    }
    case 'X':  // erase characters
        erase(row_, at, at + param(0, 1));
        break;
    default:
        break;  // colours and the rest
    }
}

void Screen::put(char32_t c) {
    const int cells = is_wide(c) ? 2 : 1;
    if (column_ + cells > WIDTH) {
        column_ = 0;
        line_feed();
    }
    auto& row = rows_[static_cast<std::size_t>(row_)];
    row[static_cast<std::size_t>(column_)] = c;
    if (cells == 2) {
        row[static_cast<std::size_t>(column_) + 1] = WIDE_TAIL;
    }
    column_ += cells;
}

void Screen::line_feed() {
    if (row_ < HEIGHT - 1) {
        ++row_;
        return;
    }
    history_.push_back(text_of(rows_.front()));
    rows_.pop_front();
    rows_.emplace_back(static_cast<std::size_t>(WIDTH), U'\0');
}

}  // namespace capsremap::testing
