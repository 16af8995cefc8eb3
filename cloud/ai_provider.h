// The AI provider that authorised calls go to, as the operator configures it: the provider's
// family name, endpoint and model, its key (handed to clients only as a Fernet token) and the
// Fernet key shared with the clients.
//
// The settings come from a JSON file, from command-line options, or both (an option wins over the
// file). The two secrets are never taken on the command line, where every local user could read
// them; they come from the file or from files of their own. No message ever quotes a secret.
#pragma once

#include <optional>
#include <string>

#include "cloud/fernet.h"
#include "base/result.h"

namespace lark::cloud {

struct AiProvider {
  std::string provider = "openai";  // "anthropic" or "claude" for that family, else OpenAI-compatible
  std::string endpoint;             // the full URL the client posts to
  std::string model;
  std::string api_key;
  FernetKey fernet_key{};
};

// What the command line says; empty members were not given.
struct AiSettings {
  std::string config_file;      // --ai-config
  std::string provider;         // --ai-provider
  std::string endpoint;         // --ai-endpoint
  std::string model;            // --ai-model
  std::string key_file;         // --ai-key-file
  std::string fernet_key_file;  // --fernet-key-file
};

// The configured provider; nullopt when no provider is configured (a Fernet key alone is checked
// and then unused); an error, naming the file or option and what is wrong, when something given is
// unreadable, malformed or incomplete.
Result<std::optional<AiProvider>> load_ai_provider(const AiSettings& settings);

}  // namespace lark::cloud
