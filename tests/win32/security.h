// Who may do what, as the test helpers decide it: through Windows' own calls on the binary
// security objects (an ACL's entries, SIDs compared with EqualSid), never through their SDDL
// text. SDDL writes a well-known SID in two letters (the built-in Administrator, RID 500, as
// "LA"; SYSTEM as "SY") where ConvertSidToStringSidW writes it in full, and a DACL set to inherit
// reads back with the parent's entries after its own: a text or an exact ACL says "different"
// where Windows grants the same.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace capsremap::testing {

// The DACL of a security descriptor, and whether it is protected from the parent's entries.
struct Dacl {
    bool protected_from_parent = false;
    const ACL* acl = nullptr;  // null: no DACL (everyone has full access)
};

inline Dacl dacl_of(PSECURITY_DESCRIPTOR descriptor) {
    Dacl dacl;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision) != FALSE) {
        dacl.protected_from_parent = (control & SE_DACL_PROTECTED) != 0;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) != FALSE && present != FALSE) {
        dacl.acl = acl;
    }
    return dacl;
}

// The entries of `acl` in order, each as its header.
inline std::vector<const ACE_HEADER*> entries(const ACL* acl) {
    std::vector<const ACE_HEADER*> found;
    for (DWORD index = 0; acl != nullptr && index < acl->AceCount; ++index) {
        void* ace = nullptr;
        if (GetAce(const_cast<ACL*>(acl), index, &ace) != FALSE) {
            found.push_back(static_cast<const ACE_HEADER*>(ace));
        }
    }
    return found;
}

// The entries the DACL sets itself, in order: those Windows did not bring in from the parent
// (not marked INHERITED_ACE).
inline std::vector<const ACE_HEADER*> explicit_entries(const ACL* acl) {
    std::vector<const ACE_HEADER*> found;
    for (const ACE_HEADER* ace : entries(acl)) {
        if ((ace->AceFlags & INHERITED_ACE) == 0) {
            found.push_back(ace);
        }
    }
    return found;
}

// Whether a DACL read back from a key (`got`) is the one that was set (`wanted`): the same
// protection from the parent, and the same explicit entries in the same order, each the same in
// every byte (type, flags, rights and SID). The entries marked inherited are Windows' to work out
// from the parent key, which it does when an inheriting DACL is set, after the explicit ones;
// Wine does not.
inline bool same_access(const Dacl& got, const Dacl& wanted) {
    if (got.protected_from_parent != wanted.protected_from_parent || (got.acl == nullptr) != (wanted.acl == nullptr)) {
        return false;
    }
    const std::vector<const ACE_HEADER*> own = explicit_entries(got.acl);
    const std::vector<const ACE_HEADER*> asked = explicit_entries(wanted.acl);
    if (own.size() != asked.size()) {
        return false;
    }
    for (std::size_t index = 0; index < own.size(); ++index) {
        if (own[index]->AceSize != asked[index]->AceSize || std::memcmp(own[index], asked[index], own[index]->AceSize) != 0) {
            return false;
        }
    }
    return true;
}

// Whether `acl` allows `sid` everything (GENERIC_ALL) by an entry of its own, before any entry
// that denies it something, the SIDs compared with EqualSid.
inline bool allows_all(const ACL* acl, PSID sid) {
    for (const ACE_HEADER* ace : entries(acl)) {
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE && ace->AceType != ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        // An allowed and a denied entry share their layout: header, rights, then the SID.
        const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (EqualSid(const_cast<DWORD*>(&entry->SidStart), sid) == FALSE) {
            continue;
        }
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE) {
            return false;
        }
        if ((entry->Mask & GENERIC_ALL) == GENERIC_ALL) {
            return true;
        }
    }
    return false;
}

// A copy of `old` (which may be null: no entries) with one more entry at its end that allows
// `sid` everything; empty when it cannot be made.
inline std::vector<BYTE> with_all_allowed(const ACL* old, PSID sid) {
    const DWORD old_size = old != nullptr ? old->AclSize : static_cast<DWORD>(sizeof(ACL));
    std::vector<BYTE> bytes(old_size + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(bytes.data());
    if (InitializeAcl(acl, static_cast<DWORD>(bytes.size()), ACL_REVISION) == FALSE) {
        return {};
    }
    for (const ACE_HEADER* ace : entries(old)) {
        if (AddAce(acl, ACL_REVISION, MAXDWORD, const_cast<ACE_HEADER*>(ace), ace->AceSize) == FALSE) {
            return {};
        }
    }
    if (AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) == FALSE) {
        return {};
    }
    return bytes;
}

// What keeps a token from standing for a user of the PC without administrator rights, as the runs
// without rights need one: Administrators among its groups with its allow entries' effect (a
// deny-only group, or none, is what such a user has), found with EqualSid; or an integrity level
// above High, which only services run with. Nothing when it stands for one. `groups` is the token's
// TokenGroups, `integrity` the last subauthority of its TokenIntegrityLevel's SID.
inline std::optional<std::string> not_without_administrators(const TOKEN_GROUPS* groups, DWORD integrity) {
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) == FALSE) {
        return "the SID of Administrators could not be made";
    }
    for (DWORD index = 0; index < groups->GroupCount; ++index) {
        const SID_AND_ATTRIBUTES* group = groups->Groups + index;  // GroupCount entries, not the declared one
        if (EqualSid(group->Sid, administrators) != FALSE && (group->Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
            (group->Attributes & SE_GROUP_ENABLED) != 0) {
            return std::string("Administrators is enabled in the token");
        }
    }
    if (integrity > SECURITY_MANDATORY_HIGH_RID) {
        char text[64];
        std::snprintf(text, sizeof text, "the token's integrity level is 0x%lX, above High",
                      static_cast<unsigned long>(integrity));
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace capsremap::testing
