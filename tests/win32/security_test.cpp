// The test helpers' decisions on security objects (security.h), fed samples shaped as Windows
// gives them, which Wine never does: a DACL set to inherit, read back with the parent's entries
// after its own; a token's user that SDDL writes in two letters (the built-in Administrator, RID
// 500, as GitHub's Windows runners run; SYSTEM).
// Runs on: windows, msvc
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

#include "platform/handles-win32.h"
#include "platform/wide-win32.h"
#include "security.h"

namespace capsremap::testing {
namespace {

// A security descriptor parsed from SDDL, as Windows' own parser makes it.
class Parsed {
public:
    explicit Parsed(const wchar_t* sddl) {
        EXPECT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, memory_.put(), nullptr),
                  FALSE)
            << "Windows' parser refused " << to_utf8(sddl);
    }
    [[nodiscard]] Dacl dacl() const { return dacl_of(memory_.get()); }

private:
    unique_hlocal<> memory_;
};

// A SID of this machine's account domain with the relative identifier `rid`: 500 is the built-in
// Administrator, the account GitHub's Windows runners run as.
std::vector<BYTE> domain_sid(DWORD rid) {
    unique_handle token;
    EXPECT_NE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()), FALSE);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    EXPECT_NE(GetTokenInformation(token.get(), TokenUser, user.data(), size, &size), FALSE);
    PSID own = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::vector<BYTE> sid(GetLengthSid(own));
    CopySid(static_cast<DWORD>(sid.size()), sid.data(), own);
    const UCHAR count = *GetSidSubAuthorityCount(sid.data());
    EXPECT_EQ(*GetSidSubAuthority(sid.data(), 0), static_cast<DWORD>(SECURITY_NT_NON_UNIQUE)) << "not a domain account";
    *GetSidSubAuthority(sid.data(), count - 1U) = rid;
    return sid;
}

std::vector<BYTE> well_known(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = SECURITY_MAX_SID_SIZE;
    EXPECT_NE(CreateWellKnownSid(type, nullptr, sid.data(), &size), FALSE);
    return sid;
}

struct ReadBack {
    const wchar_t* got;  // the DACL as the key reads back
    bool same;
    const char* why;
};

// A DACL set to inherit: Windows keeps the explicit entries and adds the parent's inheritable
// ones after them, marked inherited (MS-DTYP's ACL computation).
TEST(SameAccess, ComparesTheProtectionAndTheExplicitEntriesInOrder) {
    const Parsed wanted(L"D:(A;;KA;;;BA)(A;;KR;;;WD)");
    for (const ReadBack& c : {
             ReadBack{L"D:(A;;KA;;;BA)(A;;KR;;;WD)", true, "as Wine reads it back"},
             ReadBack{L"D:AI(A;;KA;;;BA)(A;;KR;;;WD)(A;CIID;GR;;;BU)(A;CIID;KA;;;SY)", true,
                      "as Windows reads it back: the parent's entries after the explicit ones"},
             ReadBack{L"D:AI(A;;KA;;;BA)(A;CIID;KR;;;WD)", false, "an explicit entry missing, one inherited instead"},
             ReadBack{L"D:AI(A;;KA;;;BA)(A;;KR;;;WD)(A;;KR;;;BU)(A;CIID;GR;;;BU)", false, "one explicit entry more"},
             ReadBack{L"D:(A;;KR;;;WD)(A;;KA;;;BA)", false, "the same entries in another order"},
             ReadBack{L"D:(A;;KA;;;BA)(A;;KW;;;WD)", false, "an entry of the same size with other rights"},
             ReadBack{L"D:(A;;KA;;;BA)(A;;KR;;;BU)", false, "an entry of the same size for another SID"},
             ReadBack{L"D:(A;;KA;;;BA)(D;;KR;;;WD)", false, "an entry of the same size that denies"},
             ReadBack{L"D:P(A;;KA;;;BA)(A;;KR;;;WD)", false, "the same entries, protected from the parent"},
             ReadBack{L"D:", false, "an empty DACL"},
         }) {
        EXPECT_EQ(same_access(Parsed(c.got).dacl(), wanted.dacl()), c.same) << c.why;
    }
}

TEST(SameAccess, LeavesTheInheritedEntriesToWindowsAndTellsNoDaclFromAnEmptyOne) {
    // A backup of a key that inherits everything: what it kept of the parent is worked out anew.
    const Parsed inherited(L"D:AI(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");
    EXPECT_TRUE(same_access(Parsed(L"D:AI(A;CIID;KA;;;SY)").dacl(), inherited.dacl()));
    EXPECT_FALSE(same_access(Parsed(L"D:P(A;CIID;KA;;;SY)").dacl(), inherited.dacl()));
    const Dacl none{false, nullptr};
    EXPECT_FALSE(same_access(none, Parsed(L"D:").dacl()));
    EXPECT_FALSE(same_access(Parsed(L"D:").dacl(), none));
    EXPECT_TRUE(same_access(none, none));
}

struct Token {
    std::vector<BYTE> user;
    const wchar_t* default_dacl;
    bool allowed;
    const char* why;
};

TEST(AllowsAll, FindsTheUserByItsSidWhateverSddlCallsIt) {
    const std::vector<BYTE> administrator = domain_sid(DOMAIN_USER_RID_ADMIN);
    const std::vector<BYTE> system = well_known(WinLocalSystemSid);
    for (const Token& c : {
             // GitHub's runners: the built-in Administrator, which SDDL writes "LA".
             Token{administrator, L"D:(A;;GA;;;BA)(A;;GA;;;SY)(A;;GA;;;LA)", true, "RID 500, written LA"},
             // SYSTEM, which SDDL writes "SY" (Wine too).
             Token{system, L"D:(A;;GA;;;BA)(A;;GA;;;SY)", true, "SYSTEM, written SY"},
             Token{administrator, L"D:(A;;GA;;;BA)(A;;GA;;;SY)", false, "a restricted token's default: not the user"},
             Token{system, L"D:(A;;GR;;;SY)", false, "the user may only read"},
             Token{system, L"D:(D;;GA;;;SY)(A;;GA;;;SY)", false, "denied first"},
         }) {
        const std::vector<BYTE>& user = c.user;
        EXPECT_EQ(allows_all(Parsed(c.default_dacl).dacl().acl, const_cast<BYTE*>(user.data())), c.allowed) << c.why;
    }
}

TEST(WithAllAllowed, KeepsEveryOldEntryInOrderAndAddsTheUserLast) {
    const Parsed old(L"D:(A;;GA;;;BA)(A;;GA;;;SY)(A;;GR;;;WD)");
    std::vector<BYTE> user = domain_sid(1001);
    std::vector<BYTE> made = with_all_allowed(old.dacl().acl, user.data());
    ASSERT_FALSE(made.empty());
    const auto* acl = reinterpret_cast<const ACL*>(made.data());
    const std::vector<const ACE_HEADER*> before = entries(old.dacl().acl);
    const std::vector<const ACE_HEADER*> after = entries(acl);
    ASSERT_EQ(after.size(), before.size() + 1);
    for (std::size_t index = 0; index < before.size(); ++index) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(after[index]), after[index]->AceSize),
                  std::string(reinterpret_cast<const char*>(before[index]), before[index]->AceSize))
            << "entry " << index;
    }
    EXPECT_TRUE(allows_all(acl, user.data()));
    EXPECT_FALSE(allows_all(old.dacl().acl, user.data()));
    // A token without a default DACL: the user's entry alone.
    std::vector<BYTE> alone = with_all_allowed(nullptr, user.data());
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(entries(reinterpret_cast<const ACL*>(alone.data())).size(), 1U);
}

// A token's groups as GetTokenInformation(TokenGroups) gives them: Users, and Administrators with
// `attributes` where `with_administrators`.
std::vector<BYTE> token_groups(bool with_administrators, DWORD attributes) {
    static std::vector<BYTE> users = well_known(WinBuiltinUsersSid);
    static std::vector<BYTE> administrators = well_known(WinBuiltinAdministratorsSid);
    std::vector<BYTE> bytes(sizeof(TOKEN_GROUPS) + sizeof(SID_AND_ATTRIBUTES));
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(bytes.data());
    groups->GroupCount = with_administrators ? 2 : 1;
    groups->Groups[0] = {users.data(), SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED};
    if (with_administrators) {
        (groups->Groups + 1)->Sid = administrators.data();  // GroupCount entries, not the declared one
        (groups->Groups + 1)->Attributes = attributes;
    }
    return bytes;
}

struct Groups {
    bool with_administrators;
    DWORD attributes;
    DWORD integrity;
    bool without_administrators;
    const char* why;
};

TEST(NotWithoutAdministrators, RefusesATokenThatStillHoldsAdministratorsOrAServicesIntegrity) {
    constexpr DWORD ENABLED = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED | SE_GROUP_OWNER;
    for (const Groups& c : {
             // CreateRestrictedToken's deny-only copy of an elevated administrator's token.
             Groups{true, SE_GROUP_USE_FOR_DENY_ONLY, SECURITY_MANDATORY_HIGH_RID, true, "deny-only, High"},
             // UAC's filtered token, and a standard user's: Medium.
             Groups{true, SE_GROUP_USE_FOR_DENY_ONLY, SECURITY_MANDATORY_MEDIUM_RID, true, "deny-only, Medium"},
             Groups{false, 0, SECURITY_MANDATORY_MEDIUM_RID, true, "no Administrators, Medium"},
             Groups{true, ENABLED, SECURITY_MANDATORY_HIGH_RID, false, "an elevated administrator's own token"},
             Groups{true, SE_GROUP_ENABLED, SECURITY_MANDATORY_MEDIUM_RID, false, "enabled, at Medium"},
             Groups{true, SE_GROUP_USE_FOR_DENY_ONLY, SECURITY_MANDATORY_SYSTEM_RID, false, "deny-only, at System"},
         }) {
        const std::vector<BYTE> groups = token_groups(c.with_administrators, c.attributes);
        const std::optional<std::string> fault =
            not_without_administrators(reinterpret_cast<const TOKEN_GROUPS*>(groups.data()), c.integrity);
        EXPECT_EQ(!fault.has_value(), c.without_administrators) << c.why << ": " << fault.value_or("passed");
    }
}

}  // namespace
}  // namespace capsremap::testing
