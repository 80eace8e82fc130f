# Run by the platform_seam build step: lists every component source that includes a system
cmake_minimum_required(VERSION 3.25)
# service's headers, or a service folder of src/platform/, and fails if there is one.
# Folders whose sources are components, relative to SOURCE_DIR.
set(component_globs
  src/link/* src/security/* src/receiver/* src/transport/* src/audio/* src/devices/* src/control/* src/agent/*
  src/model/* src/app/* src/ui/* src/platform/*.hpp src/platform/*.cpp src/platform/base/* src/platform/doubles/*
  device/*.cpp device/*.hpp device/simulator/*)
# The entry points build the real services, so they may include our implementations of them.
set(entry_points src/app/headless.cpp src/app/mic_command.cpp src/app/gnome_extension_command.cpp
  src/app/receiver_services.cpp
  src/app/receiver_session.cpp src/app/session_desktop.cpp
  src/app/session_prompt_keeper.cpp src/app/session_prompt_notifier.cpp
  src/app/session_tray_host.cpp)

set(system_headers
  "pulse/" "xcb/" "libsecret/" "avahi-client/" "avahi-common/" "libevdev/" "sdbus-c\\+\\+/"
  "bluetooth/" "systemd/" "glib" "gio/" "dbus/" "Qt[A-Za-z]*/?" "Q[A-Z][A-Za-z]+>" "qrencode")
string(JOIN "|" system_pattern ${system_headers})
set(service_pattern "platform/(pulse|secrets|network|input|desktop|dbus|login|bluez|qt|wayland|portal|shell|notifications)/")

set(offenders "")
foreach(glob ${component_globs})
  file(GLOB files ${SOURCE_DIR}/${glob})
  foreach(file ${files})
    if(IS_DIRECTORY ${file})
      continue()
    endif()
    file(RELATIVE_PATH relative ${SOURCE_DIR} ${file})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      if(line MATCHES "[<\"](${system_pattern})")
        list(APPEND offenders "${relative}: ${line}")
      elseif(line MATCHES "\"${service_pattern}" AND NOT relative IN_LIST entry_points)
        list(APPEND offenders "${relative}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offenders)
  string(JOIN "\n  " listing ${offenders})
  message(FATAL_ERROR "Components reach the system only through src/platform/'s interfaces:\n  "
                      "${listing}")
endif()
file(TOUCH ${STAMP})
