# Included by the main build: the firmware as a sub-project with the AVR toolchain, when
# the toolchain is there, its sources added to the main build's compile_commands.json.
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
find_program(AVR_GXX avr-g++)
find_program(AVR_OBJCOPY avr-objcopy)
find_program(AVR_SIZE avr-size)
find_file(AVR_IO_H avr/io.h PATHS /usr/lib/avr/include NO_DEFAULT_PATH)

if(AVR_GXX AND AVR_OBJCOPY AND AVR_SIZE AND AVR_IO_H)
  include(ExternalProject)
  set(FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
  set(FIRMWARE_ELF ${FIRMWARE_DIR}/firmware.elf)
  set(FIRMWARE_HEX ${FIRMWARE_DIR}/firmware.hex)
  ExternalProject_Add(firmware
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${FIRMWARE_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/avr.cmake
               -DTOLVENAR_WERROR=${TOLVENAR_WERROR}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${FIRMWARE_ELF} ${FIRMWARE_HEX})
  ExternalProject_Add_Step(firmware compile_commands
    COMMAND ${CMAKE_COMMAND} -DMAIN=${CMAKE_BINARY_DIR}/compile_commands.json
            -DSUB=${FIRMWARE_DIR}/compile_commands.json
            -P ${CMAKE_CURRENT_LIST_DIR}/merge_compile_commands.cmake
    DEPENDEES build
    ALWAYS ON)
  set_target_properties(firmware PROPERTIES EXCLUDE_FROM_ALL OFF)
  if(TOLVENAR_TESTS)
    # module/ stays freestanding C++14 with no warning under avr-g++, the firmware within
    # its budget (5 KB of flash for the drivers of both chips, 512 B of RAM: .data and
    # .bss), the protocol's words in
    # flash, not copied into RAM, and its sources are in the main build's compilation
    # database.
    add_test(NAME firmware_module_avr_guard
      COMMAND ${AVR_GXX} -mmcu=${FIRMWARE_MCU} -DF_CPU=${FIRMWARE_F_CPU}UL -std=c++14 -Os
              -fno-exceptions -fno-rtti -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror
              -I${PROJECT_SOURCE_DIR} -fsyntax-only
              ${PROJECT_SOURCE_DIR}/module/protocol.cpp ${PROJECT_SOURCE_DIR}/module/rda5807.cpp
              ${PROJECT_SOURCE_DIR}/module/tea5767.cpp)
    add_test(NAME firmware_within_budget
      COMMAND sh -c "${AVR_SIZE} -B \"$0\" | awk 'NR == 2 { print; exit !($1 + $2 <= 5120 && $2 + $3 <= 512) }'"
              ${FIRMWARE_ELF})
    add_test(NAME firmware_words_in_flash
      COMMAND sh -c "${AVR_OBJCOPY} -O binary -j .data \"$0\" \"$1\" && ! grep -a -e RADIO1= -e RATO -e DATO -e TUNER -e ERROR -e rda5807m \"$1\""
              ${FIRMWARE_ELF} ${FIRMWARE_DIR}/ram-image.bin)
    add_test(NAME firmware_in_compile_commands
      COMMAND sh -c "grep -q -- \"avr-g++ .* -c $0\\\"\" \"$1\""
              ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_BINARY_DIR}/compile_commands.json)
    set_tests_properties(firmware_module_avr_guard firmware_within_budget firmware_words_in_flash
                         firmware_in_compile_commands
                         PROPERTIES LABELS firmware)
  endif()
  set(TOLVENAR_FIRMWARE_ELF ${FIRMWARE_ELF})
  set(TOLVENAR_FIRMWARE_HEX ${FIRMWARE_HEX})
else()
  message(STATUS "No AVR toolchain (gcc-avr, binutils-avr, avr-libc): the firmware is not built")
endif()
