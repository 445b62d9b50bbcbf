#include "keymap/scancode_map.h"

#include <exception>

namespace capsremap {
namespace {

// Opens the Keyboard Layout key, applies `change` to it, prints the two success
// lines and closes both handles, key first. A failure at any step closes what is
// open and prints one message for the failure's class; only a missing value or
// key differs between the operations (`when_not_found`).
template <typename Change>
Outcome change_keymap(const MessageTable& messages, Console& console, Registry& registry, MessageKey success,
                   Change change, MessageKey when_not_found) {
    try {
        unique_key root{registry, registry.connect_local_machine()};
        unique_key key{registry, registry.open_key_for_write(root.get(), KEY_PATH)};
        change(key.get());
        console.print(messages[success]);
        console.print(messages[MessageKey::reboot_required]);
        key.close();
        root.close();
        return Outcome::done;
    } catch (const RegistryError& failure) {
        switch (failure.error_class()) {
        case ErrorClass::access_denied:
            console.print(messages[MessageKey::error_permission]);
            return Outcome::failed;
        case ErrorClass::not_found:
            if (when_not_found != MessageKey::error_generic) {
                console.print(messages[when_not_found]);
                return Outcome::done;  // nothing to delete: the wanted state
            }
            break;
        case ErrorClass::other:
            break;
        }
        console.print(error_generic(messages, failure.description()));
    } catch (const std::exception& failure) {  // out of memory, say: still one message, never a crash
        console.print(error_generic(messages, failure.what()));
    }
    return Outcome::failed;
}

}  // namespace

Outcome set_caps_as_ctrl(const MessageTable& messages, Console& console, Registry& registry) {
    return change_keymap(
        messages, console, registry, MessageKey::success_assigned,
        [&registry](KeyHandle key) { registry.set_binary_value(key, SCANCODE_MAP_VALUE_NAME, scancode_map); },
        MessageKey::error_generic);
}

Outcome reset_keymap(const MessageTable& messages, Console& console, Registry& registry) {
    return change_keymap(
        messages, console, registry, MessageKey::success_reset,
        [&registry](KeyHandle key) { registry.delete_value(key, SCANCODE_MAP_VALUE_NAME); },
        MessageKey::info_already_reset);
}

}  // namespace capsremap
