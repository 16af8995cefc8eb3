/*
 * Builds the display text of a credential failure and the checked (service, account) pair. make
 * runs both checks before building, so a CredentialEntry exists only with both attributes usable.
 */
#include "secrets/credential_store.h"

#include "base/utf8.h"

namespace lark {

std::string CredentialError::text() const {
  switch (kind) {
    case CredentialFailure::NoEntry:
      return "No matching entry found in secure storage";
    case CredentialFailure::NoStorageAccess:
      return "Couldn't access platform secure storage: " + detail;
    case CredentialFailure::PlatformFailure:
      return "Platform secure storage failure: " + detail;
    case CredentialFailure::Other:
      break;
  }
  // Other, and any value outside the enumerators, falls through to the bare detail.
  return detail;
}

namespace {

// Empty on success, else why the attribute cannot be used.
std::string attribute_problem(const std::string& value) {
  if (value.empty()) return "cannot be empty";
  // Checked before UTF-8 validity, so an embedded NUL gets its own reason.
  if (value.find('\0') != std::string::npos) return "cannot contain NUL characters";
  if (!is_valid_utf8(value)) return "must be UTF-8 text";
  return {};
}

}  // namespace

CredentialResult<CredentialEntry> CredentialEntry::make(std::string service, std::string account) {
  if (auto why = attribute_problem(service); !why.empty())
    return CredentialError{CredentialFailure::Other, "Attribute service is invalid: " + why};
  if (auto why = attribute_problem(account); !why.empty())
    return CredentialError{CredentialFailure::Other, "Attribute user is invalid: " + why};
  return CredentialEntry(std::move(service), std::move(account));
}

}  // namespace lark
