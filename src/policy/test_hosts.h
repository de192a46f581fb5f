// The service hosts of the test and demo builds, for tests, benchmarks and fuzz targets.
#pragma once

#include "policy/hosts.h"

namespace kestrin::policy {

inline const Hosts& test_hosts() {
  static const Hosts hosts{.app = "app.kestrin.test",
                           .api = "api.kestrin.test",
                           .booking = "book.kestrin.test",
                           .galleries = "galleries.kestrin.test",
                           .sites = "sites.kestrin.test",
                           .root = "kestrin.test"};
  return hosts;
}

}  // namespace kestrin::policy
