# One sanitizer family per build directory: address (with undefined) or thread.
if(VOSTREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VOSTREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VOSTREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VOSTREL_SANITIZE must be empty, address or thread")
endif()
