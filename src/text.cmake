# lark_text: the text tools (import cleaner, word count, article inspector) and their commands.
# Unicode properties come from ICU's common library; nothing of i18n is used.
find_package(ICU 72 REQUIRED COMPONENTS uc)

add_library(lark_text STATIC
  ${CMAKE_CURRENT_LIST_DIR}/clean.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inspect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/phrase_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unicode_chars.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/text_commands.cpp
)
target_link_libraries(lark_text PUBLIC lark_base PRIVATE ICU::uc)
