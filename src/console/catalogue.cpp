#include "console/catalogue.h"

#include <algorithm>
#include <stdexcept>

namespace capsremap {
namespace {

// Listed in the order of MessageKey.
constexpr MessageTable EN{{
    "Administrator privileges are required.",
    "Please run this script from a command prompt or PowerShell with 'Run as administrator'.",
    "Press Enter to exit...",
    "\nRemap CapsLock key to Left Ctrl key.",
    "1: Enable (CapsLock -> Left Ctrl)",
    "2: Disable (Reset settings)",
    "q: Quit",
    "Select an operation > ",
    "Invalid choice. Please try again.",
    "Success: CapsLock has been assigned to Left Ctrl.",
    "Success: Keyboard mapping has been reset.",
    "To apply the settings, please restart your PC or sign out.",
    "Error: Access denied. This script must be run with administrator privileges.",
    "An error occurred: {e}",
    "Info: Mapping is already reset (Scancode Map value not found).",
}};

constexpr MessageTable JA{{
    "管理者権限が必要です。",
    "コマンドプロンプトやPowerShellを「管理者として実行」してから、このスクリプトを実行してください。",
    "Enterキーを押して終了します...",
    "\nCapsLockキーを左Ctrlキーに再割り当てします。",
    "1: 有効化 (CapsLock -> 左Ctrl)",
    "2: 無効化 (設定をリセット)",
    "q: 終了",
    "操作を選択してください > ",
    "無効な選択です。もう一度入力してください。",
    "成功: CapsLockが左Ctrlに割り当てられました。",
    "成功: キーボードの割り当てがリセットされました。",
    "設定を有効にするには、PCを再起動するか、一度サインアウトしてください。",
    "エラー: アクセスが拒否されました。このスクリプトは管理者権限で実行する必要があります。",
    "エラーが発生しました: {e}",
    "情報: 割り当て設定は既にリセットされています（Scancode Map値が見つかりません）。",
}};

constexpr std::string_view PLACEHOLDER = "{e}";

}  // namespace

const std::array<Language, 2> LANG{{{"en", EN}, {"ja", JA}}};

const MessageTable& messages_for(std::string_view code) {
    const auto found =
        std::find_if(LANG.begin(), LANG.end(), [code](const Language& language) { return language.code == code; });
    if (found == LANG.end()) {
        throw std::out_of_range("no message table for this language code");
    }
    return found->messages;
}

std::string error_generic(const MessageTable& messages, std::string_view description) {
    const std::string_view pattern = messages[MessageKey::error_generic];
    const std::size_t at = pattern.find(PLACEHOLDER);
    std::string text{pattern.substr(0, at)};
    text += description;
    text += pattern.substr(at + PLACEHOLDER.size());
    return text;
}

}  // namespace capsremap
