// lark-cloud [--port N] [--db PATH|URI] [--db-pool N] [--connections-per-address N]
//            [--tls-cert FILE --tls-key FILE] [--head-timeout S] [--body-timeout S]
//            [--ai-config FILE] [--ai-provider NAME] [--ai-endpoint URL] [--ai-model NAME]
//            [--ai-key-file FILE] [--fernet-key-file FILE]
#include <cstdio>
#include <string>
#include <vector>

#include "cloud/server.h"

namespace {

constexpr const char* kUsage =
    "usage: lark-cloud [--port N] [--db PATH|URI] [--db-pool N] [--connections-per-address N]\n"
    "                  [--tls-cert FILE --tls-key FILE] [--head-timeout S] [--body-timeout S]\n"
    "                  [--ai-config FILE] [--ai-provider NAME] [--ai-endpoint URL] [--ai-model NAME]\n"
    "                  [--ai-key-file FILE] [--fernet-key-file FILE]\n"
    "The database is a SQLite file or a postgres:// URI (default: LARK_CLOUD_DB, else lark-cloud.db).\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  auto options = lark::cloud::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "lark-cloud: %s\n%s", options.error().c_str(), kUsage);
    return 2;
  }
  return lark::cloud::run_server(*options);
}
