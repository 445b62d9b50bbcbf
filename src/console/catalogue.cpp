#include "console/catalogue.h"

#include <algorithm>
#include <stdexcept>

namespace capsremap {
namespace {

constexpr MessageTable EN{
    {MessageKey::admin_required, "Administrator privileges are required."},
    {MessageKey::run_as_admin, "Please run this script from a command prompt or PowerShell with 'Run as administrator'."},
    {MessageKey::press_enter_to_exit, "Press Enter to exit..."},
    {MessageKey::reassign_caps_lock, "\nRemap CapsLock key to Left Ctrl key."},
    {MessageKey::enable_option, "1: Enable (CapsLock -> Left Ctrl)"},
    {MessageKey::disable_option, "2: Disable (Reset settings)"},
    {MessageKey::quit_option, "q: Quit"},
    {MessageKey::select_operation, "Select an operation > "},
    {MessageKey::invalid_choice, "Invalid choice. Please try again."},
    {MessageKey::success_assigned, "Success: CapsLock has been assigned to Left Ctrl."},
    {MessageKey::success_reset, "Success: Keyboard mapping has been reset."},
    {MessageKey::reboot_required, "To apply the settings, please restart your PC or sign out."},
    {MessageKey::error_permission, "Error: Access denied. This script must be run with administrator privileges."},
    {MessageKey::error_generic, "An error occurred: {e}"},
    {MessageKey::info_already_reset, "Info: Mapping is already reset (Scancode Map value not found)."},
};

constexpr MessageTable JA{
    {MessageKey::admin_required, "管理者権限が必要です。"},
    {MessageKey::run_as_admin, "コマンドプロンプトやPowerShellを「管理者として実行」してから、このスクリプトを実行してください。"},
    {MessageKey::press_enter_to_exit, "Enterキーを押して終了します..."},
    {MessageKey::reassign_caps_lock, "\nCapsLockキーを左Ctrlキーに再割り当てします。"},
    {MessageKey::enable_option, "1: 有効化 (CapsLock -> 左Ctrl)"},
    {MessageKey::disable_option, "2: 無効化 (設定をリセット)"},
    {MessageKey::quit_option, "q: 終了"},
    {MessageKey::select_operation, "操作を選択してください > "},
    {MessageKey::invalid_choice, "無効な選択です。もう一度入力してください。"},
    {MessageKey::success_assigned, "成功: CapsLockが左Ctrlに割り当てられました。"},
    {MessageKey::success_reset, "成功: キーボードの割り当てがリセットされました。"},
    {MessageKey::reboot_required, "設定を有効にするには、PCを再起動するか、一度サインアウトしてください。"},
    {MessageKey::error_permission, "エラー: アクセスが拒否されました。このスクリプトは管理者権限で実行する必要があります。"},
    {MessageKey::error_generic, "エラーが発生しました: {e}"},
    {MessageKey::info_already_reset, "情報: 割り当て設定は既にリセットされています（Scancode Map値が見つかりません）。"},
};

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
