# The usbmuxd client against a fake daemon, outgoing connections on loopback.
vell_add_test(NAME usbmux_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/usbmux_channel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usbmux_hub_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usbmux_connect_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usbmux_fake_daemon.cpp
  LIBS vell_usb vell_loopback)

# The real daemon owns /var/run/usbmuxd: alone, never beside another test.
vell_add_test(NAME usbmux_daemon_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usbmux_daemon_test.cpp
  LIBS vell_usb vell_loopback
  SERIAL)
