add_compile_options(-Wall -Wextra -Wpedantic)
if(VOSTREL_WERROR)
  add_compile_options(-Werror)
endif()
