// CredentialStore: the platform seam to the operating system's credential store, which keeps one
// secret per (service, account) pair.
//
// Every call is bounded in time: a store that cannot be reached, or that waits for a person to
// answer an unlock prompt, fails as NoStorageAccess instead of blocking the caller. Calls block the
// calling thread until they answer; they are meant for worker threads and may run on several at
// once. A store object holds no state between calls.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.h"

namespace lark {

// The service attribute of every item this program keeps.
inline constexpr const char* kCredentialService = "LarkwellStudio";

// The categories of failure that callers tell apart.
enum class CredentialFailure {
  NoEntry,          // no item for the pair
  NoStorageAccess,  // the store cannot be reached, is locked, or did not answer in time
  PlatformFailure,  // the store answered with any other failure
  Other,            // invalid attribute, secret data that is not UTF-8 text
};

struct CredentialError {
  CredentialFailure kind;
  // The system's own text for NoStorageAccess and PlatformFailure; the whole text for Other.
  std::string detail;

  // "No matching entry found in secure storage", "Couldn't access platform secure storage: …",
  // "Platform secure storage failure: …", or the detail itself.
  std::string text() const;
};

template <class T>
using CredentialResult = Expected<T, CredentialError>;
using CredentialStatus = CredentialResult<std::monostate>;

// The checked (service, account) pair of one item.
class CredentialEntry {
 public:
  // Fails (Other) when either part is empty ("Attribute user is invalid: cannot be empty" for the
  // account), holds a NUL character or is not UTF-8: the platform stores attributes as text.
  static CredentialResult<CredentialEntry> make(std::string service, std::string account);

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  CredentialEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_;
  std::string account_;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Adds the item, or replaces the secret of the item the pair already has.
  virtual CredentialStatus set_secret(const CredentialEntry& entry, std::string_view secret) = 0;
  // The secret as text; NoEntry when the pair has no item, Other "Data is not UTF-8 encoded" when
  // the stored bytes are not UTF-8.
  virtual CredentialResult<std::string> get_secret(const CredentialEntry& entry) = 0;
  // Removes the pair's item; NoEntry when there was none.
  virtual CredentialStatus delete_secret(const CredentialEntry& entry) = 0;
};

// Long enough for a person to answer an unlock prompt; a store that is simply absent fails at once.
inline constexpr std::chrono::milliseconds kCredentialTimeout{10000};

// The implementation for the platform this program is built for; each call gives up after
// `timeout` and fails with NoStorageAccess.
std::unique_ptr<CredentialStore> make_platform_credential_store(
    std::chrono::milliseconds timeout = kCredentialTimeout);

}  // namespace lark
