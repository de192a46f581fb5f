# Built-in configuration. These are compile-time settings; the program reads no settings file.
set(KESTRIN_APP_HOST "app.kestrin.example" CACHE STRING "Host of the web application")
set(KESTRIN_API_HOST "api.kestrin.example" CACHE STRING "API host")
set(KESTRIN_BOOKING_HOST "book.kestrin.example" CACHE STRING "Booking host")
set(KESTRIN_GALLERIES_HOST "galleries.kestrin.example" CACHE STRING "Galleries host")
set(KESTRIN_SITES_HOST "sites.kestrin.example" CACHE STRING "Sites host")
set(KESTRIN_ROOT_HOST "kestrin.example" CACHE STRING "Root host (docs, privacy page, updates)")
set(KESTRIN_APP_ID "example.kestrin.Kestrin" CACHE STRING "Application identifier")
# Public half of the minisign key that signs update packages. The secret half is never committed.
set(KESTRIN_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzk1Q0UzMjE2RTRGODhFRApSV1R0aUU5dUllTmNlZGVYZWt0WFlPUlVOZzF4cGxjcGpORTlkS2IxSm1jN2VhOFA4RUVPc096bAo="
    CACHE STRING "Updater public key: Base64 of the minisign public key file")

# Packaging only (the Debian package's Maintainer field); not built into the program.
set(KESTRIN_PACKAGE_MAINTAINER "Kestrin Desktop authors <desktop@kestrin.example>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/kestrin/build_config.h @ONLY)
