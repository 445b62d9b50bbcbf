// Runs a program with this process's own token, restricted so that BUILTIN\Administrators is a
// deny-only group: the program's IsUserAnAdmin then says no, even on an elevated machine.
//   without_admin.exe PROGRAM [ARGUMENTS...]
//   without_admin.exe --show-token
// Standard input, output and error pass through; the exit status is the program's, or 125 with a
// line on stderr when it could not be started. A restricted copy of one's own primary token needs
// no privilege for CreateProcessAsUserW. --show-token prints what this process's own token holds
// (its user, whether Administrators is deny-only, its integrity level, whether its default DACL
// allows the user everything, and that DACL), so that a run through the first form shows the token
// the program got; it exits 0 only when that token stands for a user without administrator rights
// (security.h), 1 with what is wrong otherwise.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "helper_status.h"
#include "platform/handles-win32.h"
#include "platform/wide-win32.h"
#include "security.h"
#include "standard_handles.h"

namespace {

namespace status = capsremap::testing::helper_status;
using capsremap::unique_handle;
using capsremap::unique_hlocal;

int not_started(const char* step) {
    status::fail(step);
    return status::NOT_STARTED;
}

// One kind of a token's information, in a buffer of the size it needs.
std::vector<BYTE> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> data(size);
    if (size == 0 || GetTokenInformation(token, kind, data.data(), size, &size) == FALSE) {
        data.clear();
    }
    return data;
}

// The token's default DACL (the one given to what the program creates without a DACL of its
// own) with one more entry: the token's user may do anything. A restricted copy of an elevated
// token keeps a default DACL that names Administrators and SYSTEM alone; with Administrators
// deny-only the program could not then open what it makes itself, and Windows reports that as a
// start-up failure (0xC0000142).
bool grant_the_user_its_own_objects(HANDLE token) {
    const std::vector<BYTE> user = token_information(token, TokenUser);
    const std::vector<BYTE> defaults = token_information(token, TokenDefaultDacl);
    if (user.empty() || defaults.empty()) {
        return false;
    }
    std::vector<BYTE> acl = capsremap::testing::with_all_allowed(
        reinterpret_cast<const TOKEN_DEFAULT_DACL*>(defaults.data())->DefaultDacl,
        reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    if (acl.empty()) {
        return false;
    }
    TOKEN_DEFAULT_DACL dacl{reinterpret_cast<ACL*>(acl.data())};
    return SetTokenInformation(token, TokenDefaultDacl, &dacl, sizeof dacl) != FALSE;
}

int show_token() {
    unique_handle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) == FALSE) {
        return status::fail("OpenProcessToken");
    }
    const std::vector<BYTE> user = token_information(token.get(), TokenUser);
    const std::vector<BYTE> groups = token_information(token.get(), TokenGroups);
    const std::vector<BYTE> defaults = token_information(token.get(), TokenDefaultDacl);
    if (user.empty() || groups.empty() || defaults.empty()) {
        return status::fail("GetTokenInformation");
    }
    PSID user_sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    unique_hlocal<wchar_t> user_text;
    ConvertSidToStringSidW(user_sid, user_text.put());
    std::printf("user: %s\n", capsremap::to_utf8(user_text ? user_text.get() : L"?").c_str());

    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
    const char* membership = "absent";
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD index = 0; index < list->GroupCount; ++index) {
        const SID_AND_ATTRIBUTES* group = list->Groups + index;  // GroupCount entries, not the declared one
        if (EqualSid(group->Sid, administrators) != FALSE) {
            membership = (group->Attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0 ? "deny-only" : "enabled";
        }
    }
    std::printf("administrators: %s\n", membership);
    const std::vector<BYTE> label = token_information(token.get(), TokenIntegrityLevel);
    if (label.empty()) {
        return status::fail("GetTokenInformation");
    }
    PSID level = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    const DWORD integrity = *GetSidSubAuthority(level, static_cast<DWORD>(*GetSidSubAuthorityCount(level) - 1U));
    std::printf("integrity: 0x%lX\n", static_cast<unsigned long>(integrity));

    const ACL* default_dacl = reinterpret_cast<const TOKEN_DEFAULT_DACL*>(defaults.data())->DefaultDacl;
    std::printf("the default dacl allows the user everything: %s\n",
                capsremap::testing::allows_all(default_dacl, user_sid) ? "yes" : "no");

    SECURITY_DESCRIPTOR descriptor{};
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, const_cast<ACL*>(default_dacl), FALSE);
    unique_hlocal<wchar_t> sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(&descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             sddl.put(), nullptr) == FALSE) {
        return status::fail("ConvertSecurityDescriptorToStringSecurityDescriptorW");
    }
    // For the reader of a failure only: SDDL writes some SIDs in two letters (the decision above
    // compares them with EqualSid).
    std::printf("default dacl: %s\n", capsremap::to_utf8(sddl.get()).c_str());
    if (const auto fault = capsremap::testing::not_without_administrators(
            reinterpret_cast<const TOKEN_GROUPS*>(groups.data()), integrity)) {
        std::fprintf(stderr, "without_admin: the token does not stand for a user without administrator rights: %s\n",
                     fault->c_str());
        return status::FAILED;
    }
    return status::OK;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--show-token") {
        return show_token();
    }
    if (argc < 2) {
        std::fputs("usage: without_admin.exe PROGRAM [ARGUMENTS...] | --show-token\n", stderr);
        return status::NOT_STARTED;
    }
    unique_handle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT,
                         token.put()) == FALSE) {
        return not_started("OpenProcessToken");
    }
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sid_size) == FALSE) {
        return not_started("CreateWellKnownSid");
    }
    SID_AND_ATTRIBUTES administrators{sid, 0};
    unique_handle restricted;
    if (CreateRestrictedToken(token.get(), 0, 1, &administrators, 0, nullptr, 0, nullptr, restricted.put()) == FALSE) {
        return not_started("CreateRestrictedToken");
    }
    if (!grant_the_user_its_own_objects(restricted.get())) {
        return not_started("setting the restricted token's default DACL");
    }

    std::wstring command = capsremap::testing::command_line(argv, 1, argc);
    STARTUPINFOW startup = capsremap::testing::with_standard_handles();
    PROCESS_INFORMATION started{};
    if (CreateProcessAsUserW(restricted.get(), argv[1], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &started) == FALSE) {
        return not_started("CreateProcessAsUserW");
    }
    const capsremap::unique_process_information child(started);
    WaitForSingleObject(child.process.get(), INFINITE);
    DWORD exit_status = status::NOT_STARTED;
    if (GetExitCodeProcess(child.process.get(), &exit_status) == FALSE) {
        return not_started("GetExitCodeProcess");
    }
    return static_cast<int>(exit_status);
}
