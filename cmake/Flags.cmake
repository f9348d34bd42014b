# Floating point is part of the behaviour: results are rounded to single precision at fixed
# points and must come out the same on every machine. GCC 12's SLP vectorizer folds
# (double)(float)x back to x, and contraction into fused multiply-adds changes last bits.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wconversion -Wno-sign-conversion
  -Werror
  -fno-tree-slp-vectorize
  -ffp-contract=off
)

if(VXR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VXR_SANITIZE_THREAD)
  # GCC warns that ThreadSanitizer does not model the fences Boost.Asio uses; its atomics are
  # modelled, which is what the checks here rest on.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# The plugin and anything built like it: only what is marked exported leaves the module.
function(vxr_hidden_visibility target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
