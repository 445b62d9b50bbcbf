// Drives a console program through a pseudo console, as a user at a terminal would:
//   pseudo_console.exe [--shim SHIM] [--seconds N] [--last TEXT] STEP... -- PROGRAM [ARGUMENTS...]
// Each STEP is "--expect TEXT" (wait until the last line on the screen ends with TEXT, as a prompt
// does with the cursor after it), "--line TEXT" (wait until a line of the screen or its scrollback
// is TEXT) or "--type KEYS" (write KEYS to the console's input; "\r" is Enter, "\xHH" any byte,
// "\\" a backslash). After keys are typed, a step waits for a line below the one that was last
// when they were typed: a prompt answered, still on the screen until the echo comes, is never
// taken for the next. The console's VT output is played onto a screen of 120 by 50 cells with a
// scrollback. Once the program has ended, the driver waits for the console
// host's output to end, or, with "--last TEXT", until the last line ends with TEXT (Wine's host
// never closes its output); then the screen is printed as UTF-8 text, and "[exit STATUS]". Exit
// status 0, or 1 (with the screen and what was awaited on stderr) when a step, the program's end
// or its last output did not come within N seconds (default 60); 2 for a usage error.
//
// --shim: Wine gives a program started in a pseudo console no console on its standard handles.
// The shim (pseudo_console_shim.exe, Wine only) opens CONIN$ and CONOUT$, starts the program with them, writes its
// process id into a file and ends; the driver then waits for that process.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "helper_status.h"
#include "platform/handles-win32.h"
#include "platform/wide-win32.h"
#include "screen.h"

namespace {

using capsremap::to_utf8;
using capsremap::unique_file;
using capsremap::unique_handle;
using capsremap::testing::Screen;
namespace status = capsremap::testing::helper_status;
constexpr auto WIDTH = static_cast<SHORT>(Screen::WIDTH);
constexpr auto HEIGHT = static_cast<SHORT>(Screen::HEIGHT);

// "\r", "\xHH" and "\\" in a --type argument.
std::optional<std::string> keys_of(const std::string& text) {
    std::string keys;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            keys += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == 'r') {
            keys += '\r';
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            keys += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x') {
            keys += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return keys;
}

struct Step {
    enum class Kind { expect, line, type } kind;
    std::string text;
};

class Driver {
public:
    explicit Driver(DWORD seconds) : seconds_(seconds) {}

    // Never destroyed: the process ends with ExitProcess, which ends the reading thread too, even
    // one still waiting on an output pipe that a console host never closed.
    ~Driver() = delete;
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    Driver(Driver&&) = delete;
    Driver& operator=(Driver&&) = delete;

    // Starts `command` in a new pseudo console; its output is read on a thread of its own from the
    // start, since a full pipe would stop the console host and the program.
    bool start(std::wstring command) {
        HANDLE input_read = nullptr;
        HANDLE input_write = nullptr;
        HANDLE output_read = nullptr;
        HANDLE output_write = nullptr;
        if (CreatePipe(&input_read, &input_write, nullptr, 0) == FALSE ||
            CreatePipe(&output_read, &output_write, nullptr, 0) == FALSE) {
            return fail("CreatePipe");
        }
        const unique_handle console_input(input_read);
        const unique_handle console_output(output_write);
        input_.reset(input_write);
        output_.reset(output_read);
        if (FAILED(CreatePseudoConsole(COORD{WIDTH, HEIGHT}, input_read, output_write, 0, &console_))) {
            return fail("CreatePseudoConsole");
        }
        std::thread([this] { read_output(); }).detach();

        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> attributes(size);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        // With the driver's own handles redirected, a child without these NULL handles would get
        // copies of them instead of the pseudo console.
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) == FALSE ||
            UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_,
                                      sizeof console_, nullptr, nullptr) == FALSE) {
            return fail("the pseudo console attribute");
        }
        // A parent that ignores Ctrl+C (a service, a CI agent, a process group of its own) passes
        // that on: the program would then never see the Ctrl+C typed into its console.
        SetConsoleCtrlHandler(nullptr, FALSE);
        PROCESS_INFORMATION process{};
        const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                            EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                                            &process);
        DeleteProcThreadAttributeList(startup.lpAttributeList);
        if (started == FALSE) {
            return fail("CreateProcessW");
        }
        program_ = capsremap::unique_process_information(process);
        return true;
    }

    // The shim has ended: the program it started, by the id it wrote, is the one to wait for.
    bool follow(const std::wstring& pid_file) {
        if (!wait_for_process("the shim's end")) {
            return false;
        }
        const unique_file file(
            CreateFileW(pid_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        char text[32] = {};
        DWORD got = 0;
        const bool read = file && ReadFile(file.get(), text, sizeof text - 1, &got, nullptr) != FALSE && got > 0;
        const auto pid = static_cast<DWORD>(std::strtoul(text, nullptr, 10));
        unique_handle program(read ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) : nullptr);
        if (!program) {
            return fail("opening the program the shim started");
        }
        program_ = capsremap::unique_process_information();
        program_.process = std::move(program);
        return true;
    }

    bool run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            const bool done = step.kind == Step::Kind::type ? type(step.text)
                              : step.kind == Step::Kind::line ? wait_for_line(step.text)
                                                              : wait_for_prompt(step.text);
            if (!done) {
                return false;
            }
        }
        return true;
    }

    // Waits for the program's end, then for the console host's last output: the end of it, or a
    // last line that ends with `last`.
    bool finish(DWORD* exit_status, const std::optional<std::string>& last) {
        if (!wait_for_process("the program's end")) {
            return false;
        }
        GetExitCodeProcess(program_.process.get(), exit_status);
        ClosePseudoConsole(console_);  // the output pipe closes once the host has written all of it
        console_ = nullptr;
        return wait_until(last ? "the last line \"" + *last + "\"" : "the end of the output",
                          [&](const std::vector<std::string>& lines) {
                              return output_ended_ || (last && ends_with(lines, *last));
                          });
    }

    [[nodiscard]] std::vector<std::string> lines() {
        const std::lock_guard lock(mutex_);
        return screen_.lines();
    }

    void report(const char* what) {
        std::fprintf(stderr, "pseudo_console: %s did not come in %lu s; the screen:\n", what, seconds_);
        for (const std::string& line : lines()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        const std::lock_guard lock(mutex_);
        std::fprintf(stderr, "the output as it came:\n%s\n", screen_.raw().c_str());
    }

private:
    static bool fail(const char* step) {
        status::fail(step);
        return false;
    }

    void read_output() {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(output_.get(), chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0) {
            const std::lock_guard lock(mutex_);
            screen_.feed(chunk, got);
            changed_.notify_all();
        }
        const std::lock_guard lock(mutex_);
        output_ended_ = true;
        changed_.notify_all();
    }

    // A prompt's last space may come as a cursor move, and lines keep no trailing blanks.
    static bool ends_with(const std::vector<std::string>& lines, std::string text) {
        text.erase(text.find_last_not_of(' ') + 1);
        return !lines.empty() && lines.back().size() >= text.size() &&
               lines.back().compare(lines.back().size() - text.size(), text.size(), text) == 0;
    }

    // The lines that came after the last keys were typed: below the line that was last then.
    [[nodiscard]] std::vector<std::string> since_typed(const std::vector<std::string>& lines) const {
        const std::size_t first = typed_below_ < lines.size() ? typed_below_ : lines.size();
        return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
    }

    // Waits until `shown` holds for the screen's lines (checked under the lock, on each output),
    // or reports `what` as missing once the time is up.
    template <typename Shown>
    bool wait_until(const std::string& what, Shown shown) {
        std::unique_lock lock(mutex_);
        const bool came =
            changed_.wait_for(lock, std::chrono::seconds(seconds_), [&] { return shown(screen_.lines()); });
        lock.unlock();
        if (!came) {
            report(what.c_str());
        }
        return came;
    }

    bool wait_for_prompt(const std::string& text) {
        return wait_until("the prompt \"" + text + "\"",
                          [&](const std::vector<std::string>& lines) { return ends_with(since_typed(lines), text); });
    }

    bool wait_for_line(const std::string& text) {
        return wait_until("the line \"" + text + "\"", [&](const std::vector<std::string>& lines) {
            const std::vector<std::string> after = since_typed(lines);
            return std::find(after.begin(), after.end(), text) != after.end();
        });
    }

    bool type(const std::string& keys) {
        {
            const std::lock_guard lock(mutex_);
            typed_below_ = screen_.lines().size();
        }
        DWORD written = 0;
        if (WriteFile(input_.get(), keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr) == FALSE ||
            written != keys.size()) {
            return fail("writing the keys");
        }
        return true;
    }

    bool wait_for_process(const char* what) {
        if (WaitForSingleObject(program_.process.get(), seconds_ * 1000) != WAIT_OBJECT_0) {
            report(what);
            return false;
        }
        return true;
    }

    DWORD seconds_;
    HPCON console_ = nullptr;
    unique_handle input_;
    unique_handle output_;
    capsremap::unique_process_information program_;
    std::mutex mutex_;
    bool output_ended_ = false;
    std::size_t typed_below_ = 0;  // the number of lines when keys were last typed
    std::condition_variable changed_;
    Screen screen_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<Step> steps;
    std::wstring shim;
    std::optional<std::string> last;
    DWORD seconds = 60;
    int at = 1;
    for (; at < argc && std::wstring(argv[at]) != L"--"; at += 2) {
        const std::wstring option = argv[at];
        if (at + 1 >= argc) {
            break;
        }
        if (option == L"--expect") {
            steps.push_back({Step::Kind::expect, to_utf8(argv[at + 1])});
        } else if (option == L"--line") {
            steps.push_back({Step::Kind::line, to_utf8(argv[at + 1])});
        } else if (option == L"--type") {
            const std::optional<std::string> keys = keys_of(to_utf8(argv[at + 1]));
            if (!keys) {
                std::fputs("pseudo_console: --type takes text with \\r, \\xHH and \\\\\n", stderr);
                return status::USAGE;
            }
            steps.push_back({Step::Kind::type, *keys});
        } else if (option == L"--last") {
            last = to_utf8(argv[at + 1]);
        } else if (option == L"--shim") {
            shim = argv[at + 1];
        } else if (option == L"--seconds") {
            seconds = static_cast<DWORD>(std::stoul(argv[at + 1]));
        } else {
            break;
        }
    }
    if (at + 1 >= argc || std::wstring(argv[at]) != L"--") {
        std::fputs("usage: pseudo_console.exe [--shim SHIM] [--seconds N] [--last TEXT] [--expect TEXT | --line TEXT | --type KEYS]... -- "
                   "PROGRAM [ARGUMENTS...]\n",
                   stderr);
        return status::USAGE;
    }
    std::wstring command;
    std::wstring pid_file;
    if (!shim.empty()) {
        wchar_t folder[MAX_PATH];
        wchar_t file[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"pid", 0, file);
        pid_file = file;
        command = capsremap::testing::quoted(shim) + L' ' + capsremap::testing::quoted(pid_file) + L' ';
    }
    command += capsremap::testing::command_line(argv, at + 1, argc);

    auto& driver = *new Driver(seconds);
    DWORD exit_status = 0;
    const bool done = driver.start(command) && (pid_file.empty() || driver.follow(pid_file)) && driver.run(steps) &&
                      driver.finish(&exit_status, last);
    if (!pid_file.empty()) {
        DeleteFileW(pid_file.c_str());
    }
    if (done) {
        for (const std::string& line : driver.lines()) {
            std::printf("%s\n", line.c_str());
        }
        std::printf("[exit %lu]\n", exit_status);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(done ? status::OK : status::FAILED);
}
