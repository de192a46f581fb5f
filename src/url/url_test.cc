// Accessors the web-platform-tests data does not reach, and the form-urlencoded serializer.

#include "url/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrin::url {
namespace {

// Checks the URL accessors, base resolution, UTF-8 repair, equality and form encoding against
// fixed expectations. Most tests walk a table of inputs, parse each one and compare the accessors
// with the row, and the URL tables name the failing input through a scoped trace. A parse result
// is asserted before it is dereferenced, because a failed parse yields an empty optional. One test
// parses from several threads at once.
TEST(Url, PortAndDefaultPort) {
  const struct {
    std::string_view input;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> port_or_default;
  } cases[] = {
      {"https://x/", std::nullopt, 443},
      {"https://x:443/", std::nullopt, 443},  // the default port is not kept
      {"https://x:0443/", std::nullopt, 443},
      {"https://x:8443/", 8443, 8443},
      {"http://x:443/", 443, 443},
      {"ws://x/", std::nullopt, 80},
      {"ftp://x/", std::nullopt, 21},
      {"file:///etc", std::nullopt, std::nullopt},
      {"kestrin://open/x", std::nullopt, std::nullopt},
      {"kestrin://open:7/x", 7, 7},
      {"http://x:65535/", 65535, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> u = Url::parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->port_or_default(), c.port_or_default);
  }
  // 65535 in the table is the largest port that fits 16 bits. One more must fail the parse, not
  // wrap to 0, and the longer number would overflow even a 64-bit accumulator.
  EXPECT_FALSE(Url::parse("http://x:65536/"));
  EXPECT_FALSE(Url::parse("http://x:99999999999999999999999/"));
}

TEST(Url, QueryAndFragmentDistinguishNullFromEmpty) {
  const struct {
    std::string_view input;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    std::string_view search;
    std::string_view hash;
  } cases[] = {
      {"https://x/", std::nullopt, std::nullopt, "", ""},
      {"https://x/?", "", std::nullopt, "", ""},
      {"https://x/#", std::nullopt, "", "", ""},
      {"https://x/?#", "", "", "", ""},
      {"https://x/?a=1#top", "a=1", "top", "?a=1", "#top"},
      {"https://x/#a?b", std::nullopt, "a?b", "", "#a?b"},
      {"mailto:a@b?subject=hi", "subject=hi", std::nullopt, "?subject=hi", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> u = Url::parse(c.input);
    ASSERT_TRUE(u);
    // Optionals are compared here, so an absent query does not equal an empty one.
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->fragment(), c.fragment);
    EXPECT_EQ(u->search(), c.search);
    EXPECT_EQ(u->hash(), c.hash);
  }
}

TEST(Url, PathSegmentsAndKinds) {
  using Segments = std::vector<std::string>;
  const struct {
    std::string_view input;
    Segments segments;
    bool opaque;
    bool special;
    bool has_host;
  } cases[] = {
      {"https://x", {""}, false, true, true},
      {"https://x/a/b/../c/", {"a", "c", ""}, false, true, true},
      {"https://x/a/%2E/b/%2e%2E", {"a", ""}, false, true, true},
      {"https://x/%7e/a b/%zz", {"%7e", "a%20b", "%zz"}, false, true, true},  // escapes kept
      {"https://x\\a\\b", {"a", "b"}, false, true, true},
      {"file:///C|/a/../..", {"C:", ""}, false, true, true},
      {"kestrin://open", {}, false, false, true},
      {"kestrin://open/app/x", {"app", "x"}, false, false, true},
      {"kestrin:/a/b", {"a", "b"}, false, false, false},
      {"mailto:a@b", {}, true, false, false},
      {"data:text/plain,x", {}, true, false, false},
      {"blob:https://x/1", {}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> u = Url::parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->path_segments(), c.segments);
    EXPECT_EQ(u->has_opaque_path(), c.opaque);
    EXPECT_EQ(u->is_special(), c.special);
    EXPECT_EQ(u->has_host(), c.has_host);
  }
}

TEST(Url, OriginOfCustomAndOpaqueSchemes) {
  // Port 443 disappears from the https origin as the default, while 8443 stays. A file URL gives
  // "null" although its scheme is special, and a blob URL takes the origin of the URL inside it
  // only when that one is http or https.
  const struct {
    std::string_view input;
    std::string_view origin;
  } cases[] = {
      {"https://App.Example:443/x", "https://app.example"},
      {"https://app.example:8443/x", "https://app.example:8443"},
      {"kestrin://open/app", "null"},
      {"file:///etc/hosts", "null"},
      {"mailto:a@b", "null"},
      {"blob:https://app.example/1234", "https://app.example"},
      {"blob:kestrin://open/1234", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> u = Url::parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->origin(), c.origin);
  }
}

TEST(Url, ParseWithStringBase) {
  // For "../c?q" against "/a/b", the last segment "b" is dropped first, then ".." removes "a",
  // leaving "/c?q". "//y/z" keeps only the scheme of the base. An empty input keeps the path and
  // query of the base but not its fragment.
  const struct {
    std::string_view input;
    std::string_view base;
    std::optional<std::string_view> href;
  } cases[] = {
      {"../c?q", "https://x/a/b", "https://x/c?q"},
      {"//y/z", "https://x/a", "https://y/z"},
      {"/app/feed", "https://app.example/docs/", "https://app.example/app/feed"},
      {"#f", "mailto:a@b", "mailto:a@b#f"},  // only a fragment resolves against an opaque path
      {"x", "mailto:a@b", std::nullopt},
      {"x", "not a url", std::nullopt},            // the base fails
      {"https://ok/", "not a url", std::nullopt},  // even when the input alone would parse
      {"", "https://x/a?q#f", "https://x/a?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " against " + std::string(c.base));
    const std::optional<Url> u = Url::parse(c.input, c.base);
    // Stopping on a mismatch makes the dereference of the expected href below valid whenever the
    // parse succeeded.
    ASSERT_EQ(u.has_value(), c.href.has_value());
    if (u) {
      EXPECT_EQ(u->href(), *c.href);
    }
  }
}

TEST(Url, InvalidUtf8IsReplaced) {
  // The number of replacements depends on where a sequence stops being valid. E2 82 is a correct
  // beginning cut short, so it becomes one U+FFFD. ED cannot be followed by A0, nor F4 by 90, so
  // there every byte is replaced on its own, giving three and four.
  const struct {
    std::string_view input;
    std::optional<std::string_view> href;
  } cases[] = {
      {"https://x/\xff", "https://x/%EF%BF%BD"},
      {"https://x/\xe2\x82", "https://x/%EF%BF%BD"},  // truncated sequence: one replacement
      {"https://x/\xc0\xaf", "https://x/%EF%BF%BD%EF%BF%BD"},  // overlong "/": not a slash
      {"https://x/\xed\xa0\x80", "https://x/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate
      {"https://x/?\xf4\x90\x80\x80", "https://x/?%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://x/\xe2\x82\xac", "https://x/%E2%82%AC"},  // valid, for contrast
      {"https://\xff/", std::nullopt},                    // U+FFFD is not allowed in a domain
      {"https://%ff/", std::nullopt},                     // nor bytes that decode to it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> u = Url::parse(c.input);
    ASSERT_EQ(u.has_value(), c.href.has_value());
    if (u) {
      EXPECT_EQ(u->href(), *c.href);
    }
  }
}

TEST(Url, EqualityComparesSerializations) {
  // Scheme and host case, the default port and the missing path slash all normalize away, so both
  // sides have the same href.
  EXPECT_EQ(Url::parse("HTTPS://App.Example:443"), Url::parse("https://app.example/"));
  // An empty fragment keeps its "#" in the href, which makes the two URLs differ.
  EXPECT_NE(Url::parse("https://app.example/"), Url::parse("https://app.example/#"));
}

// The IDNA processor is shared between threads; run under TSan to check it.
TEST(Url, ParsesInternationalHostsFromManyThreads) {
  std::vector<std::thread> threads;
  // Each thread increments only its own slot, so the counters need no lock. The vector must not be
  // resized while threads run, since they hold a reference to it.
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    threads.emplace_back([&mismatches, t] {
      for (int i = 0; i < 200; ++i) {
        const std::optional<Url> u = Url::parse("https://Bücher.example/ü");
        if (!u || u->hostname() != "xn--bcher-kva.example") ++mismatches[t];
      }
    });
  }
  // Joining comes before the counters are read, and a thread destroyed while still joinable would
  // terminate the program.
  for (std::thread& th : threads) th.join();
  for (const int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(FormUrlencode, EncodesPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Only ASCII letters, digits and "*-._" pass unchanged, so "~" is escaped too. Multi-byte
  // characters are escaped byte by byte, and an empty name or value still keeps its "=". The NUL
  // row passes an explicit length because a plain literal would end at the first zero byte.
  const struct {
    Pairs pairs;
    std::string_view encoded;
  } cases[] = {
      {{}, ""},
      {{{"redirect_uri", "kestrin://auth/callback"}},
       "redirect_uri=kestrin%3A%2F%2Fauth%2Fcallback"},
      {{{"q", "a b"}}, "q=a+b"},
      {{{"keep", "*-._AZaz09"}}, "keep=*-._AZaz09"},
      {{{"x", "!'()~+&=%#?/"}}, "x=%21%27%28%29%7E%2B%26%3D%25%23%3F%2F"},
      {{{"\xc3\xa9", "\xe2\x82\xac"}}, "%C3%A9=%E2%82%AC"},
      {{{"a", "1"}, {"b", ""}, {"", "c"}}, "a=1&b=&=c"},
      {{{"nul", std::string("\0\n", 2)}}, "nul=%00%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_urlencode(c.pairs), c.encoded);
  }
}

}  // namespace
}  // namespace kestrin::url
