# Toolchain file for the firmware: avr-gcc 5.4 with avr-libc, C++14 freestanding.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
# The host's flags from the environment (a package build's hardening, -fcf-protection
# and the like) are not for the AVR.
foreach(var CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  unset(ENV{${var}})
endforeach()

find_program(CMAKE_C_COMPILER avr-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER avr-g++ REQUIRED)
find_program(AVR_OBJCOPY avr-objcopy REQUIRED)
find_program(AVR_SIZE avr-size REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/lib/avr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# No host libraries to link a test program against: the compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "-mmcu=${FIRMWARE_MCU} -DF_CPU=${FIRMWARE_F_CPU}UL")
set(CMAKE_CXX_FLAGS_INIT "-mmcu=${FIRMWARE_MCU} -DF_CPU=${FIRMWARE_F_CPU}UL")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mmcu=${FIRMWARE_MCU}")
