# lark_net: the HTTP client seam on libcurl, the cloud relay, the telemetry queue, the AI request
# module and the AI streaming command.
find_package(CURL REQUIRED)

add_library(lark_net STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ai.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/ai_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/cloud_relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/http_client_curl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/http_reason.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/system_proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/telemetry_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/utf8_text.cpp
)
target_link_libraries(lark_net PUBLIC lark_base PRIVATE CURL::libcurl)
