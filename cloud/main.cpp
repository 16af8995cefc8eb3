// lark-cloud [--port N] [--db PATH] [--tls-cert FILE --tls-key FILE]
#include <cstdio>
#include <string>
#include <vector>

#include "cloud/server.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("usage: lark-cloud [--port N] [--db PATH] [--tls-cert FILE --tls-key FILE]\n");
    return 0;
  }
  auto options = lark::cloud::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "lark-cloud: %s\nusage: lark-cloud [--port N] [--db PATH] [--tls-cert FILE --tls-key FILE]\n",
                 options.error().c_str());
    return 2;
  }
  return lark::cloud::run_server(*options);
}
