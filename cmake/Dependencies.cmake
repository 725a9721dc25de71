# Every third-party package of the build, found once, here, before any part is added; the parts
# link the imported targets they need. What is looked for depends only on the build's options.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The sound input (platform/wave), built in every configuration: PortAudio records, ALSA answers
# the mixer and device questions, and the sound server's client library names the devices as the
# desktop's sound settings do.
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

# Recordings and the command line (tools/, and the fuzzer of the companion's file loading).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
find_package(CLI11 REQUIRED)

# The MQTT client of listen --publish (publish/), and of the tests' subscriber.
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)

if(VELMORANT_BUILD_GUI)
  # Widgets for the form library, Gui for the companion's plot, Test for the form library's test
  # machinery (key presses).
  find_package(Qt6 REQUIRED COMPONENTS Gui Widgets Test)
endif()

if(VELMORANT_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # The companion's tests read its JSON lines.
  find_package(nlohmann_json REQUIRED)
endif()

if(VELMORANT_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
