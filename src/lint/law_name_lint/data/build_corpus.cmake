# Builds the embedded law-title corpus from titles.txt: titles without empty lines or repeats,
# sorted by code point (byte order of UTF-8), joined by line feeds with no line end after the
# last, compressed as one zstd frame.
#   cmake -DINPUT=titles.txt -DOUTPUT=law_titles.zst -DZSTD=/usr/bin/zstd -P build_corpus.cmake
cmake_policy(SET CMP0007 NEW)
file(READ ${INPUT} text)
if(text MATCHES "[;\\[\\]]")
  message(FATAL_ERROR "${INPUT}: a title holds a character CMake lists cannot carry")
endif()
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" titles "${text}")
list(FILTER titles EXCLUDE REGEX "^$")
list(REMOVE_DUPLICATES titles)
list(SORT titles COMPARE STRING CASE SENSITIVE)
list(JOIN titles "\n" joined)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(WRITE ${dir}/law_titles.txt "${joined}")
execute_process(COMMAND ${ZSTD} -q -f -19 --no-check ${dir}/law_titles.txt -o ${OUTPUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zstd failed on ${dir}/law_titles.txt")
endif()
