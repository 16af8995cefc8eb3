// The processor and operating system this program was built for, as reported to the interface
// and in diagnostics.
#pragma once

namespace lark {

#if defined(__x86_64__)
inline constexpr const char* kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kBuildArch = "aarch64";
#elif defined(__i386__)
inline constexpr const char* kBuildArch = "x86";
#elif defined(__arm__)
inline constexpr const char* kBuildArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr const char* kBuildArch = "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
inline constexpr const char* kBuildArch = "powerpc64le";
#elif defined(__s390x__)
inline constexpr const char* kBuildArch = "s390x";
#else
inline constexpr const char* kBuildArch = "unknown";
#endif

#if defined(__linux__)
inline constexpr const char* kBuildPlatform = "linux";
#elif defined(__APPLE__)
inline constexpr const char* kBuildPlatform = "macos";
#elif defined(_WIN32)
inline constexpr const char* kBuildPlatform = "windows";
#else
inline constexpr const char* kBuildPlatform = "unknown";
#endif

}  // namespace lark
