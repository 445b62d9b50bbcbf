// Prints every text of the catalogue, both languages, through the program's own console:
// the console test compares what a real console shows with these bytes.
#include "console/catalogue.h"
#include "platform/console.h"

int main() {
    capsremap::Console& console = capsremap::system_console();
    for (const capsremap::Language& language : capsremap::LANG) {
        for (std::size_t key = 0; key < capsremap::MESSAGE_KEY_COUNT; ++key) {
            console.print(language.messages[static_cast<capsremap::MessageKey>(key)]);
        }
    }
    return 0;
}
