# The test and demo configuration: the .test service hosts and the test application id. The
# unit and end-to-end tests, the demo (scripts/run) and the benchmarks build with it:
#   cmake -C cmake/TestConfig.cmake -S . -B BUILD ...
set(KESTRIN_APP_HOST app.kestrin.test CACHE STRING "")
set(KESTRIN_API_HOST api.kestrin.test CACHE STRING "")
set(KESTRIN_BOOKING_HOST book.kestrin.test CACHE STRING "")
set(KESTRIN_GALLERIES_HOST galleries.kestrin.test CACHE STRING "")
set(KESTRIN_SITES_HOST sites.kestrin.test CACHE STRING "")
set(KESTRIN_ROOT_HOST kestrin.test CACHE STRING "")
set(KESTRIN_APP_ID test.kestrin.Kestrin CACHE STRING "")
