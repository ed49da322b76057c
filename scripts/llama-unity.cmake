# Included by llama.cpp's project() call (CMAKE_PROJECT_INCLUDE, set by scripts/build-llama): the
# ~150 small model-graph files of libllama compile in a few unity batches instead of one by one.
# The rest of llama and ggml compile as they are.
if(NOT COMMAND tavu_llama_unity)
  function(tavu_llama_unity)
    if(NOT TARGET llama)
      return()
    endif()
    get_target_property(dir llama SOURCE_DIR)
    get_target_property(sources llama SOURCES)
    set_target_properties(llama PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 40)
    foreach(source IN LISTS sources)
      # A relative name would be taken relative to the folder this runs in.
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${dir}/${source}")
      endif()
      # gemma4.cpp declares names its neighbours declare too.
      if(NOT source MATCHES "(^|/)models/[^/]+\\.cpp$" OR source MATCHES "gemma4\\.cpp$")
        set_source_files_properties(${source} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavu_llama_unity)
endif()
