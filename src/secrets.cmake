# lark_secrets: named secrets in the system credential store (the Secret Service through libsecret)
# with a file fallback, and the decryption of cloud-issued AI keys (OpenSSL).
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(lark_secrets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/lib/ai_key_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/credential_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/credential_store_libsecret.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/secret_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/secret_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security.cpp
)
target_link_libraries(lark_secrets PUBLIC lark_base PRIVATE PkgConfig::SECRET OpenSSL::Crypto)
