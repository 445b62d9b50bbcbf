// Test doubles: a console that replays scripted answers, and an in-memory registry that
// can fail any step with any class.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "keymap/scancode_map.h"
#include "platform/console.h"
#include "platform/registry.h"

namespace capsremap::testing {

class ScriptedConsole final : public Console {
public:
    explicit ScriptedConsole(const std::vector<std::string>& answers) : answers_(answers.begin(), answers.end()) {}

    void write(std::string_view text) override { output += text; }

    std::optional<std::string> read_line() override {
        ++reads;
        if (reads == throw_at_read) {
            throw std::bad_alloc();
        }
        if (answers_.empty()) {
            return std::nullopt;
        }
        std::string answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    [[nodiscard]] std::size_t unread() const { return answers_.size(); }
    [[nodiscard]] bool closes_at_exit() const override { return own_window; }

    bool own_window = false;  // a console window that closes when the run ends
    int throw_at_read = 0;  // this read (counted from 1) runs out of memory; 0: none does

    std::string output;
    int reads = 0;

private:
    std::deque<std::string> answers_;
};

enum class Step { connect, open, change, close_key, close_root };

using Bytes = std::vector<std::uint8_t>;

// One machine's HKEY_LOCAL_MACHINE, reduced to the Keyboard Layout key.
class FakeRegistry final : public Registry {
public:
    static constexpr KeyHandle ROOT{1};
    static constexpr KeyHandle KEY{2};
    // What the fake says of a missing key or value, as Windows words it.
    static constexpr std::string_view NOT_FOUND = "The system cannot find the file specified. (error 2)";

    bool key_exists = true;
    std::map<std::string, Bytes> values;  // of the Keyboard Layout key
    std::optional<Step> failing_step;
    ErrorClass failure_class = ErrorClass::other;
    std::string failure_description = "The device is not ready. (error 21)";
    bool fail_with_other_exception = false;  // a std::exception that is no RegistryError

    std::vector<std::string> calls;
    std::set<KeyHandle> open_handles;

    KeyHandle connect_local_machine() override {
        calls.emplace_back("connect");
        fail_at(Step::connect);
        open_handles.insert(ROOT);
        return ROOT;
    }

    KeyHandle open_key_for_write(KeyHandle parent, std::string_view path) override {
        calls.push_back("open " + std::string(path));
        expect_open(parent);
        fail_at(Step::open);
        if (parent != ROOT || path != KEY_PATH || !key_exists) {
            throw RegistryError(ErrorClass::not_found, std::string(NOT_FOUND));
        }
        open_handles.insert(KEY);
        return KEY;
    }

    void set_binary_value(KeyHandle key, std::string_view name, std::span<const std::uint8_t> data) override {
        calls.push_back("write " + std::string(name));
        expect_open(key);
        fail_at(Step::change);
        values[std::string(name)] = Bytes(data.begin(), data.end());
    }

    void delete_value(KeyHandle key, std::string_view name) override {
        calls.push_back("delete " + std::string(name));
        expect_open(key);
        fail_at(Step::change);
        if (values.erase(std::string(name)) == 0) {
            throw RegistryError(ErrorClass::not_found, std::string(NOT_FOUND));
        }
    }

    void close_key(KeyHandle key) override {
        calls.emplace_back(key == ROOT ? "close root" : "close key");
        expect_open(key);
        open_handles.erase(key);  // a handle is gone even when closing it fails
        fail_at(key == ROOT ? Step::close_root : Step::close_key);
    }

private:
    void fail_at(Step step) const {
        if (failing_step != step) {
            return;
        }
        if (fail_with_other_exception) {
            throw std::length_error(failure_description);
        }
        throw RegistryError(failure_class, failure_description);
    }

    void expect_open(KeyHandle handle) {
        if (open_handles.count(handle) == 0) {
            calls.emplace_back("! handle not open");
        }
    }
};

// How GoogleTest shows a failing case's values: by name, not as the bytes of the value.
inline void PrintTo(Step step, std::ostream* out) {
    static constexpr std::array<const char*, 5> NAMES{"connect", "open", "change", "close key", "close root"};
    *out << NAMES.at(static_cast<std::size_t>(step));
}

}  // namespace capsremap::testing

namespace capsremap {

inline void PrintTo(ErrorClass error_class, std::ostream* out) {
    static constexpr std::array<const char*, 3> NAMES{"access denied", "not found", "other"};
    *out << NAMES.at(static_cast<std::size_t>(error_class));
}

}  // namespace capsremap
