/*
 * Checks how page files get from a table of Brotli streams to a served answer, and which addresses
 * count as the app's own. The fixture compresses its texts at run time and builds table entries
 * from the resulting buffers. serve_page() finds a path in the table, decodes its stream and, for
 * HTML, fills in a nonce and the page values. Tests that need other contents replace the fixture's
 * buffers and entries, then build a table of their own.
 */
#include <brotli/encode.h>

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app_origin.h"
#include "framework/asset_table.h"
#include "framework/page_server.h"

namespace quillora::framework {
namespace {

using testing::HasSubstr;
using testing::Not;

std::vector<uint8_t> brotli(const std::string& text) {
  // The size goes in as the capacity of the buffer and comes back as the number of bytes written,
  // so the resize below cuts off the unused tail.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table in the generator's layout: sorted paths, one stream shared by two paths.
struct Fixture {
  std::string html = "<html><style nonce=\"__QUILLORA_STYLE_NONCE__\"></style>"
                     "<link nonce=\"__QUILLORA_STYLE_NONCE__\"></html>";
  // 100,014 characters in all; the distinct ending shows that decoding ran to the last byte.
  std::string script = std::string(100000, 'x').append("console.log(1)");
  // Members are initialised in the order they are declared: texts, then streams, then entries,
  // then the table. The entries take their pointers from these vectors, so the vectors must come
  // first. The four bytes of the broken one do not decode.
  std::vector<uint8_t> page = brotli(html), js = brotli(script), icon = brotli("PNG"), broken{1, 2, 3, 4};
  // Replacements must keep the paths sorted; later tests rely on index 0 being the script and
  // index 2 the page.
  std::vector<AssetEntry> entries{
      {"/assets/app.js", js.data(), js.size()},     {"/broken.css", broken.data(), broken.size()},
      {"/desktop/index.html", page.data(), page.size()}, {"/icon.png", icon.data(), icon.size()},
      {"/logo.png", icon.data(), icon.size()},
  };
  AssetTable table{entries};
};

TEST(AssetTable, FindsExactPathsAndDecodesTheirStreams) {
  Fixture f;
  EXPECT_EQ(*f.table.read("/assets/app.js"), f.script) << "a stream longer than one output buffer";
  EXPECT_EQ(*f.table.read("/icon.png"), *f.table.read("/logo.png"));
  // Near misses: a folder, a slash too many, a leading slash too few, and another letter case.
  for (const char* missing : {"", "/", "/desktop", "/desktop/index.html/", "desktop/index.html", "/ICON.png"})
    EXPECT_EQ(f.table.find(missing), nullptr) << missing;
  EXPECT_FALSE(f.table.read("/broken.css"));
  EXPECT_FALSE(f.table.read("/nothing"));
}

TEST(PageServer, EveryAnswerCarriesThePolicyAndPagesGetFreshNonces) {
  Fixture f;
  const std::string csp = "default-src 'self'";
  // Gives an empty string when the header is absent, so a comparison with the policy then fails.
  auto header = [](const PageResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return std::string();
  };
  auto first = serve_page(f.table, "/desktop/index.html", csp);
  auto second = serve_page(f.table, "/desktop/index.html", csp);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(header(first, "Content-Security-Policy"), csp);
  EXPECT_THAT(first.body, Not(HasSubstr("__QUILLORA_STYLE_NONCE__")));
  EXPECT_NE(first.body, second.body) << "each answer has its own nonce";
  // Skips the 7 characters of nonce=" and takes the next 32.
  std::string nonce = first.body.substr(first.body.find("nonce=\"") + 7, 32);
  // Searching again from one past the first hit finds the second tag's nonce, which must be the
  // same.
  EXPECT_EQ(first.body.find(nonce, first.body.find(nonce) + 1) != std::string::npos, true) << "one nonce per page";

  auto script = serve_page(f.table, "/assets/app.js", csp);
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body, f.script);

  // A path not in the table gives 404; one that is there but cannot be decoded gives 500.
  for (auto [path, status] : {std::pair{"/missing.html", 404}, std::pair{"/broken.css", 500}}) {
    auto r = serve_page(f.table, path, csp);
    EXPECT_EQ(r.status, status) << path;
    EXPECT_EQ(header(r, "Content-Security-Policy"), csp) << path;
  }
}

TEST(PageServer, FillsPageValuesIntoHtmlOnlyAsAttributeSafeText) {
  Fixture f;
  f.html = "<meta content=\"__A__\"><p>__A__ __B__</p>";
  f.script = "const a = \"__A__\";";
  f.page = brotli(f.html);
  f.js = brotli(f.script);
  // The assignments above gave the vectors new contents, so the old pointers and sizes no longer
  // hold. Both entries are renewed before a table is built from them.
  f.entries[0] = {"/assets/app.js", f.js.data(), f.js.size()};
  f.entries[2] = {"/desktop/index.html", f.page.data(), f.page.size()};
  AssetTable table{f.entries};
  // The second value holds all five characters that must be escaped; the first has none and comes
  // out unchanged.
  const PageValues values{{"__A__", "http://127.0.0.1:8080"}, {"__B__", "\"><script>&'"}};
  EXPECT_EQ(serve_page(table, "/desktop/index.html", "csp", values).body,
            "<meta content=\"http://127.0.0.1:8080\"><p>http://127.0.0.1:8080 "
            "&quot;&gt;&lt;script&gt;&amp;&#39;</p>");
  EXPECT_EQ(serve_page(table, "/assets/app.js", "csp", values).body, f.script) << "scripts are served as built";
}

// A page's language comes from a fixed list, whatever the setting holds: the served
// document is in it from its first byte.
TEST(PageServer, ThePagesLanguageIsEnglishOrFrenchOnly) {
  // French needs "fr" alone or followed by a hyphen, in either letter case. So "FR-be" gives "fr",
  // while "fr_CA" and "french" fall back to "en", as does an empty setting.
  const std::pair<const char*, const char*> cases[] = {
      {"fr", "fr"}, {"fr-CA", "fr"}, {"FR-be", "fr"}, {"fr_CA", "en"}, {"en", "en"},  {"en-GB", "en"}, {"", "en"},
      {"de", "en"}, {"french", "en"}, {"f", "en"},   {"fr\"><script>", "en"}, {"\"fr", "en"},
  };
  for (auto [setting, language] : cases) EXPECT_EQ(page_language(setting), language) << setting;

  Fixture f;
  f.html = "<html lang=\"__QUILLORA_PAGE_LANGUAGE__\"><p>x</p></html>";
  f.page = brotli(f.html);
  // Only the page's buffer changed, so the other entries stay valid.
  f.entries[2] = {"/desktop/index.html", f.page.data(), f.page.size()};
  AssetTable table{f.entries};
  const PageValues values{{std::string(kPageLanguagePlaceholder), std::string(page_language("fr-FR"))}};
  EXPECT_EQ(serve_page(table, "/desktop/index.html", "csp", values).body, "<html lang=\"fr\"><p>x</p></html>");
}

TEST(PageServer, ContentTypesFollowTheExtension) {
  // The dot in "/dir.v2/file" belongs to a folder, so it gives no extension and the type is the
  // general one.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.css", "text/css; charset=utf-8"}, {"/a.png", "image/png"},     {"/a.svg", "image/svg+xml"},
      {"/a.json", "application/json"},        {"/a.woff2", "font/woff2"}, {"/dir.v2/file", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AppOrigin, OnlyTheExactSchemeAndHostAreInside) {
  // The host must end at a slash, a question mark or the end of the address. A longer name, a port
  // or an "@" after "localhost" puts it outside, while letter case makes no difference.
  const std::pair<const char*, bool> cases[] = {
      {"quillora-app://localhost/desktop/index.html", true},
      {"quillora-app://localhost", true},
      {"quillora-app://localhost?x=1", true},
      {"QUILLORA-APP://LOCALHOST/x", true},
      {"quillora-app://localhost.evil.example/", false},
      {"quillora-app://localhost@evil.example/", false},
      {"quillora-app://localhost:8080/", false},
      {"quillora-app://other/", false},
      {"quillora://localhost/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (auto [uri, inside] : cases) EXPECT_EQ(is_app_origin_uri(uri), inside) << uri;
  // The query and the fragment are dropped from the path.
  EXPECT_EQ(app_uri_path("quillora-app://localhost/src/overlay/index.html?v=1#top"), "/src/overlay/index.html");
  EXPECT_EQ(app_uri_path("quillora-app://localhost"), "/");
  // An address outside the app gives an empty path, which stays distinct from the "/" of an app
  // address without one.
  EXPECT_EQ(app_uri_path("https://localhost/desktop/index.html"), "");
  EXPECT_EQ(app_url("/desktop/index.html"), "quillora-app://localhost/desktop/index.html");
}

}  // namespace
}  // namespace quillora::framework
