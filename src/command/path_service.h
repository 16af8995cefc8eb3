// PathService: the platform seam that names the application's per-user directories.
//
// Each call reads the environment afresh; nothing is cached. Safe to call from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace lark {

inline constexpr const char* kAppIdentifier = "com.larkwell.studio";

class PathService {
 public:
  virtual ~PathService() = default;
  // The application data directory: the store, the secret file and the telemetry queue live here.
  virtual Result<std::filesystem::path> data_dir() const = 0;
  virtual Result<std::filesystem::path> cache_dir() const = 0;
  virtual Result<std::filesystem::path> log_dir() const = 0;
  // The user's download folder; an empty path when the system names none.
  virtual std::filesystem::path download_dir() const = 0;
};

// The implementation for the platform this program is built for.
std::unique_ptr<PathService> make_platform_path_service();

}  // namespace lark
