# One place for the flags every target of the project gets.
function(tandrelix_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    $<$<BOOL:${TANDRELIX_WERROR}>:-Werror>)
  # g++ 12 warns falsely about overlapping copies inside std::string when
  # optimising (its bug 105329); the warning says nothing about our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TANDRELIX_SANITIZE)  # "address,undefined" or "thread"
    target_compile_options(${target} PRIVATE -fsanitize=${TANDRELIX_SANITIZE} -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${TANDRELIX_SANITIZE})
  endif()
  if(TANDRELIX_CLANG_TIDY)  # the checks of .clang-tidy, every warning an error
    set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "${TANDRELIX_CLANG_TIDY_COMMAND};--warnings-as-errors=*")
  endif()
endfunction()

# The same for code we do not own (GoogleTest built from source), without the warnings.
function(tandrelix_instrument target)
  if(TANDRELIX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${TANDRELIX_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${TANDRELIX_SANITIZE})
  endif()
endfunction()
